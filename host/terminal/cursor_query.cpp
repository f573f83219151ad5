#include "host/terminal/cursor_query.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/monotonic.h"
#include "host/signals.h"
#include "host/terminal/terminal_output.h"
#include "host/terminal/terminal_state.h"

namespace host {
namespace {

timespec deadline_after(int ms) {
  return to_timespec(monotonic_ns() + static_cast<uint64_t>(ms) * 1000000);
}

bool query_cursor(int fd, int timeout_ms, int& row, int& col) {
  // Asking from the background would stop the process, and the answer would go elsewhere.
  if (!in_foreground(fd)) return false;
  termios before{};
  if (tcgetattr(fd, &before) != 0) return false;
  termios raw = before;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (!set_terminal_attributes(fd, raw)) return false;
  timespec deadline = deadline_after(timeout_ms);
  // A terminal held by Ctrl-S takes no question: the program starts without the answer.
  if (!write_to_terminal_before(fd, "\x1b[6n", deadline)) {
    set_terminal_attributes(fd, before);
    return false;
  }
  std::string input;
  bool found = false;
  while (!found && input.size() < 256) {
    int revents = signals::wait(fd, POLLIN, &deadline);
    if (revents == 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    // One byte at a time, so that keys typed after the answer stay queued for the program.
    char byte;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    input += byte;
    found = parse_cursor_report(input, row, col);
  }
  set_terminal_attributes(fd, before);
  return found;
}

}  // namespace

bool parse_cursor_report(std::string_view input, int& row, int& col) {
  for (size_t start = input.find("\x1b["); start != std::string_view::npos;
       start = input.find("\x1b[", start + 1)) {
    size_t i = start + 2;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false, ok = true;
    for (; i < input.size(); ++i) {
      char c = input[i];
      if (c >= '0' && c <= '9') {
        if (numbers[which] < 100000) numbers[which] = numbers[which] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        ok = c == 'R' && which == 1 && digits;
        break;
      }
    }
    if (ok && i < input.size() && numbers[0] > 0 && numbers[1] > 0) {
      row = numbers[0];
      col = numbers[1];
      return true;
    }
  }
  return false;
}

TerminalGeometry read_terminal_geometry(int fd, int timeout_ms, bool ask_cursor) {
  TerminalGeometry g;
  winsize ws{};
  int r;
  while ((r = ioctl(fd, TIOCGWINSZ, &ws)) != 0 && errno == EINTR) {
  }
  // A terminal that reports no size (some serial lines) is taken as the classic 24 x 80.
  if (r == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    g.rows = ws.ws_row;
    g.cols = ws.ws_col;
  }
  g.cursor_row = g.rows;
  g.cursor_col = 1;
  int row = 0, col = 0;
  if (ask_cursor && query_cursor(fd, timeout_ms, row, col)) {
    g.cursor_row = row > g.rows ? g.rows : row;
    g.cursor_col = col > g.cols ? g.cols : col;
    g.cursor_known = true;
  }
  return g;
}

}  // namespace host
