#pragma once
// The terminal's size and where its cursor stands.
#include <cstdint>
#include <string_view>

namespace host {

struct TerminalGeometry {
  int rows = 24, cols = 80;
  int cursor_row = 24, cursor_col = 1;  // from 1
  bool cursor_known = false;
  // The cursor was asked for and no answer came in time: one may still come, until then.
  uint64_t late_report_until_ns = 0;
};

// Size by TIOCGWINSZ; the cursor by a device status report (ESC[6n) answered within
// timeout_ms, else column 1 of the bottom row. fd must be open for reading and writing.
// ask_cursor false: a terminal that would show the request instead of answering it.
// Keys typed ahead stay the shell's: with input already waiting the cursor is not asked for at
// all, and keys that come between the question and its answer are given back to the input.
TerminalGeometry read_terminal_geometry(int fd, int timeout_ms, bool ask_cursor = true);

// An answer that came too late must not be read by the shell as typed keys: waits for it until
// the geometry's time (hearing signals), takes it out of the input and gives everything else
// back. Nothing to do when no answer is outstanding.
void drop_late_cursor_report(int fd, const TerminalGeometry& geometry);

// The cursor position in a report such as ESC[12;40R somewhere in input; false if none.
bool parse_cursor_report(std::string_view input, int& row, int& col);
// Where such a report lies in input: its first byte and its length; false if none.
bool find_cursor_report(std::string_view input, size_t& at, size_t& length, int& row, int& col);

}  // namespace host
