#pragma once
// The terminal's size and where its cursor stands.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/terminal/terminal_line.h"
#include "host/time/os_time.h"

namespace host {

struct TerminalGeometry {
  int rows = 24, cols = 80;
  int cursor_row = 24, cursor_col = 1;  // from 1
  bool cursor_known = false;
};

// The start-up question where the cursor stands: a device status report (ESC[6n) followed by a
// primary device attributes request (ESC[c). The terminal answers both in order, and no key sends
// the second answer (ESC[?...c), so it ends the exchange: a key of the same form as the position
// report (Shift-F3 sends ESC[1;2R) is never taken for it, and every byte before the exchange or
// after it is a key typed, given back to the input in order.
// Nothing the user typed is read unless it can be given back: the question is not asked while keys
// wait in the input, nor where the system refuses to give bytes back (TIOCSTI).
class CursorQuestion {
 public:
  CursorQuestion(TerminalLine& line, sound::OsTime& time) : line_(line), time_(time) {}
  // Asks and waits for the exchange to end, at most timeout_ms (hearing signals). True with the
  // position (from 1) when the terminal answered in that time.
  bool ask(int timeout_ms, int& row, int& col);
  // At the end of the run, without waiting: an exchange not over in time is taken out of what
  // waits in the input, if it has come since, and every other byte read is given back in order.
  void finish();
  // Whether an exchange is still open: what was read is held until finish().
  bool outstanding() const { return outstanding_; }

 private:
  // Reads what waits onto held_.
  bool read_waiting();
  void give_back_held();

  TerminalLine& line_;
  sound::OsTime& time_;
  std::string held_;  // read while the exchange was open: keys, and what came of the answers
  bool outstanding_ = false;
};

// Size by TIOCGWINSZ, column 1 of the bottom row for the cursor; then the cursor asked by question
// when there is one.
TerminalGeometry read_terminal_geometry(int fd, CursorQuestion* question, int timeout_ms);

// What the exchange left in input: where the answers lie, and the cursor when it was reported.
struct ExchangeAnswers {
  bool over = false;          // the attributes answer came: the exchange has ended
  size_t at = 0, length = 0;  // the answers in input: the position report, if right before, and the attributes
  bool position = false;      // the position report came right before it
  int row = 0, col = 0;
};
ExchangeAnswers find_exchange_answers(std::string_view input);

}  // namespace host
