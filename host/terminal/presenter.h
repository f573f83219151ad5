#pragma once
// Shows the PC's text screen on a terminal the way command-line output flows there: from the
// terminal's cursor on, clearing nothing, the terminal's own scrolling and scrollback kept.
// Only relative motion is used (CR, LF, cursor forward, back and up), so the picture stays
// right wherever the cursor really was and however far the terminal has scrolled.
// On a terminal narrower than the screen each row is folded: what lies beyond the terminal's
// last column goes on the terminal's next line, as a terminal wraps a long line, and only rows
// that reach that far take more than one line.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "host/keeper/release_queue.h"
#include "host/signals/last_resort.h"
#include "host/terminal/glyphs.h"
#include "host/terminal/terminal_writer.h"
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
  // out takes every byte the presenter writes; it and glyphs outlive the presenter.
  TerminalPresenter(const PresenterStart& start, const GlyphTable& glyphs, TerminalWriter& out);

  void apply(const pc::DisplayEvent& event) {
    apply_event(event);
    publish_ending();
  }
  // The program has ended: the cursor comes back, at the start of a line below everything shown,
  // where the shell's next output cannot overwrite any of it.
  void finish();
  // A fatal signal or a stop: the same, whatever was going on.
  void give_back();
  // After a stop, the shell has written its own lines: go on from a fresh line, in the
  // program's cursor column.
  void take_up();
  // A note for the user on the same terminal (standard error): written on a line of its own,
  // the program's output going on below it, in the column where it would have gone. text is in
  // the terminal's character set and takes text_columns columns.
  void note(std::string_view text, size_t text_columns);

  bool wrote_anything() const { return wrote_; }
  // Kept up to date with what give_back() would write now, for a fault that cannot wait for it;
  // nullptr: none.
  void keep_last_write(signals::LastWrite* last) {
    last_write_ = last;
    publish_ending();
  }

 private:
  void apply_event(const pc::DisplayEvent& event);
  void publish_ending();
  // cell: a glyph goes there next. A mere cursor move does not fold a row further.
  bool move_to(int grid_row, int grid_col, bool cell = false);
  void emit(std::string_view bytes);
  void line_feeds(int count);
  void set_cursor_visible(bool visible);
  void below_everything();
  void continue_program_at(int row);
  int fold_of(int grid_col) const { return (grid_col - 1) / terminal_cols_; }
  int column_of(int grid_col) const { return (grid_col - 1) % terminal_cols_ + 1; }

  const GlyphTable& glyphs_;
  bool control_sequences_;
  TerminalWriter& out_;
  int terminal_rows_, terminal_cols_;
  int grid_rows_, grid_cols_;
  // Terminal row of grid row r is r + offset_. A scroll of the PC's window moves it one way,
  // a scroll of the terminal the other.
  long offset_;
  int row_, col_;            // the terminal's cursor as we left it
  bool pending_wrap_ = false;  // a glyph went into the last column; the next one would wrap
  // The grid row last written and the lines it took beyond its first by folding; the rows below
  // it lie that much lower.
  long fold_row_ = 0;
  int fold_lines_ = 0;
  int lowest_row_ = 0;  // the lowest terminal row holding anything shown, 0 for none
  int program_row_, program_col_;
  uint8_t shown_page_ = 0;
  bool program_hides_cursor_ = false;
  bool cursor_hidden_ = false;
  bool wrote_ = false;
  signals::LastWrite* last_write_ = nullptr;
};

// The presenter behind the PC's display: every change waits for its moment in the queue.
class QueuedDisplay : public pc::DisplaySink {
 public:
  QueuedDisplay(ReleaseQueue& releases, TerminalPresenter& presenter)
      : releases_(releases), presenter_(presenter) {}
  // The events wait here and the queue holds only their turns: a turn fits in the action's own
  // storage where an event would not, so a cell costs no allocation of its own.
  void display_event(const pc::DisplayEvent& event) override;

 private:
  ReleaseQueue& releases_;
  TerminalPresenter& presenter_;
  std::deque<pc::DisplayEvent> events_;
};

}  // namespace host
