#pragma once
// Shows the PC's text screen on a terminal the way command-line output flows there: from the
// terminal's cursor on, clearing nothing, the terminal's own scrolling and scrollback kept.
// Only relative motion is used (CR, LF, cursor forward, back and up), so the picture stays
// right wherever the cursor really was and however far the terminal has scrolled.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/release_queue.h"
#include "host/terminal/glyphs.h"
#include "pc/host_ports.h"

namespace host {

struct PresenterStart {
  int terminal_rows = 24, terminal_cols = 80;
  int cursor_row = 24, cursor_col = 1;  // the terminal's cursor, from 1
  int grid_rows = 25, grid_cols = 80;
  int grid_cursor_row = 25, grid_cursor_col = 1;  // where the PC's cursor starts, from 1
  // false for a terminal that takes no control sequences at all (TERM=dumb): it gets only CR,
  // LF, BS and blanks, and keeps its cursor.
  bool control_sequences = true;
};

class TerminalPresenter {
 public:
  using Write = std::function<void(std::string_view)>;
  TerminalPresenter(const PresenterStart& start, const GlyphTable& glyphs, Write write);

  void apply(const pc::DisplayEvent& event);
  // The program has ended: the cursor comes back.
  void finish();
  // A fatal signal or a stop: the line is ended and the cursor shown, whatever was going on.
  void give_back();
  // After a stop, the shell has written its own lines: go on from a fresh line, in the
  // program's cursor column.
  void take_up();
  // Someone else wrote a line of text (ended by a line end) to this terminal before the
  // program's first output.
  void line_written_elsewhere(size_t text_columns);

  bool wrote_anything() const { return wrote_; }

 private:
  bool move_to(int grid_row, int grid_col);
  void emit(std::string_view bytes);
  void line_feeds(int count);
  void set_cursor_visible(bool visible);

  const GlyphTable& glyphs_;
  bool control_sequences_;
  Write write_;
  int terminal_rows_, terminal_cols_;
  int grid_rows_, grid_cols_;
  // Terminal row of grid row r is r + offset_. A scroll of the PC's window moves it one way,
  // a scroll of the terminal the other.
  long offset_;
  int row_, col_;            // the terminal's cursor as we left it
  bool pending_wrap_ = false;  // a glyph went into the last column; the next one would wrap
  int program_row_, program_col_;
  uint8_t shown_page_ = 0;
  bool program_hides_cursor_ = false;
  bool cursor_hidden_ = false;
  bool wrote_ = false;
};

// The presenter behind the PC's display: every change waits for its moment in the queue.
class QueuedDisplay : public pc::DisplaySink {
 public:
  QueuedDisplay(ReleaseQueue& releases, TerminalPresenter& presenter)
      : releases_(releases), presenter_(presenter) {}
  void display_event(const pc::DisplayEvent& event) override {
    releases_.push(event.time_clocks, [this, event] { presenter_.apply(event); });
  }

 private:
  ReleaseQueue& releases_;
  TerminalPresenter& presenter_;
};

}  // namespace host
