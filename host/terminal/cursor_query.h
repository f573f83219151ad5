#pragma once
// The terminal's size and where its cursor stands.
#include <string_view>

namespace host {

struct TerminalGeometry {
  int rows = 24, cols = 80;
  int cursor_row = 24, cursor_col = 1;  // from 1
  bool cursor_known = false;
};

// Size by TIOCGWINSZ; the cursor by a device status report (ESC[6n) answered within
// timeout_ms, else column 1 of the bottom row. fd must be open for reading and writing.
// ask_cursor false: a terminal that would show the request instead of answering it.
TerminalGeometry read_terminal_geometry(int fd, int timeout_ms, bool ask_cursor = true);

// The cursor position in a report such as ESC[12;40R somewhere in input; false if none.
bool parse_cursor_report(std::string_view input, int& row, int& col);

}  // namespace host
