#include "host/terminal/screen_layout.h"

#include <algorithm>
#include <string_view>

namespace host {

pc::VideoConfig video_for_terminal(const TerminalGeometry* terminal) {
  pc::VideoConfig v;
  v.adapter = pc::Adapter::vga;
  v.monitor = pc::Monitor::enhanced;
  v.cursor_shape = 0x0607;
  v.page = 0;
  if (!terminal) {
    v.mode = 3;
    v.columns = 80;
    v.rows = 25;
    v.cursor_row = 24;
    v.cursor_col = 0;
    return v;
  }
  bool narrow = terminal->cols < 80;
  v.mode = narrow ? 1 : 3;
  v.columns = narrow ? 40 : 80;
  v.rows = terminal->rows >= 50 ? 50 : terminal->rows >= 43 ? 43 : 25;
  // Bottom-aligned: a cursor on the terminal's last row is on the screen's last row, so the
  // program's own scroll there puts its first output on the cursor's line.
  int row = std::clamp(v.rows - (terminal->rows - terminal->cursor_row), 1, int{v.rows});
  int col = std::clamp(terminal->cursor_col, 1, int{v.columns});
  v.cursor_row = static_cast<uint8_t>(row - 1);
  v.cursor_col = static_cast<uint8_t>(col - 1);
  return v;
}

bool takes_control_sequences(const char* term) {
  return term && *term && std::string_view(term) != "dumb";
}

PresenterStart presenter_start(const TerminalGeometry& terminal, const pc::VideoConfig& video,
                               bool control_sequences) {
  PresenterStart s;
  s.control_sequences = control_sequences;
  s.terminal_rows = terminal.rows;
  s.terminal_cols = terminal.cols;
  s.cursor_row = terminal.cursor_row;
  s.cursor_col = terminal.cursor_col;
  s.grid_rows = video.rows;
  s.grid_cols = video.columns;
  s.grid_cursor_row = video.cursor_row + 1;
  s.grid_cursor_col = video.cursor_col + 1;
  return s;
}

}  // namespace host
