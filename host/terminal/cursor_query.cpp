#include "host/terminal/cursor_query.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/time/monotonic.h"
#include "host/signals/signals.h"
#include "host/terminal/terminal_output.h"
#include "host/terminal/terminal_state.h"

namespace host {
namespace {

constexpr uint64_t kNsPerMs = 1000000;
// How long after the question a late answer is still waited for at the end of the run.
constexpr uint64_t kLateReportNs = 1000 * kNsPerMs;

timespec deadline_after(int ms) { return to_timespec(monotonic_ns() + static_cast<uint64_t>(ms) * kNsPerMs); }

int bytes_waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Gives bytes back to the terminal's input as if typed again, while echo is off. The system
// may refuse (dev.tty.legacy_tiocsti = 0 without CAP_SYS_ADMIN): those bytes are then lost.
void give_back_input(int fd, std::string_view bytes) {
  for (char c : bytes)
    if (ioctl(fd, TIOCSTI, &c) != 0) return;
}

// Whether bytes can be given back: the call fails on its first check when refused, and on a
// null pointer, harmlessly, when allowed.
bool can_give_back_input(int fd) { return ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT; }

// The terminal without canonical input and echo, for as long as it lives.
class RawInput {
 public:
  explicit RawInput(int fd) : fd_(fd) {
    if (tcgetattr(fd, &before_) != 0) return;
    termios raw = before_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ok_ = set_terminal_attributes(fd, raw);
  }
  ~RawInput() {
    if (ok_) set_terminal_attributes(fd_, before_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  termios before_{};
  bool ok_ = false;
};

// Reads until a cursor report has come or the deadline has passed; one byte at a time, so that
// what comes after the report stays queued. input gets every byte read.
bool read_report(int fd, const timespec& deadline, std::string& input, int& row, int& col) {
  size_t at = 0, length = 0;
  while (input.size() < 256) {
    int revents = signals::wait(fd, POLLIN, &deadline);
    if (revents == 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    char byte;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    input += byte;
    if (find_cursor_report(input, at, length, row, col)) {
      input.erase(at, length);
      return true;
    }
  }
  return false;
}

// input: what was read besides the report. It goes back in front of what is still queued.
void give_back_with_the_rest(int fd, std::string input) {
  if (input.empty()) return;
  for (int n = bytes_waiting(fd); n > 0; n = bytes_waiting(fd)) {
    char buffer[256];
    ssize_t got = ::read(fd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(n)));
    if (got <= 0) break;
    input.append(buffer, static_cast<size_t>(got));
  }
  give_back_input(fd, input);
}

bool query_cursor(int fd, int timeout_ms, int& row, int& col, bool& late) {
  late = false;
  // Asking from the background would stop the process, and the answer would go elsewhere.
  if (!in_foreground(fd)) return false;
  // Keys typed ahead would come before the answer, and reading them would take them from the
  // shell: the cursor is then not asked for. Counted without canonical input, so that a line
  // not yet ended counts too.
  RawInput raw(fd);
  if (!raw.ok() || bytes_waiting(fd) > 0) return false;
  timespec deadline = deadline_after(timeout_ms);
  // A terminal held by Ctrl-S takes no question: the program starts without the answer.
  if (!write_to_terminal_before(fd, "\x1b[6n", deadline)) return false;
  std::string input;
  bool found = read_report(fd, deadline, input, row, col);
  // Keys typed between the question and the answer.
  give_back_with_the_rest(fd, input);
  late = !found;
  return found;
}

}  // namespace

bool find_cursor_report(std::string_view input, size_t& at, size_t& length, int& row, int& col) {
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
      at = start;
      length = i + 1 - start;
      row = numbers[0];
      col = numbers[1];
      return true;
    }
  }
  return false;
}

bool parse_cursor_report(std::string_view input, int& row, int& col) {
  size_t at = 0, length = 0;
  return find_cursor_report(input, at, length, row, col);
}

void drop_late_cursor_report(int fd, const TerminalGeometry& geometry) {
  if (geometry.late_report_until_ns == 0 || !in_foreground(fd)) return;
  RawInput raw(fd);
  if (!raw.ok()) return;
  bool can_give_back = can_give_back_input(fd);
  timespec deadline = to_timespec(geometry.late_report_until_ns);
  std::string input;
  int row = 0, col = 0;
  if (can_give_back) {
    read_report(fd, deadline, input, row, col);
    give_back_with_the_rest(fd, input);
    return;
  }
  // Nothing read can go back: read only what may be the report alone, by its length, once it
  // has had its time to come.
  signals::wait(-1, 0, &deadline);
  int waiting = bytes_waiting(fd);
  if (waiting >= 6 && waiting <= 14) {
    timespec now = to_timespec(monotonic_ns());
    read_report(fd, now, input, row, col);
  }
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
  bool late = false;
  uint64_t asked_ns = monotonic_ns();
  if (ask_cursor && query_cursor(fd, timeout_ms, row, col, late)) {
    g.cursor_row = row > g.rows ? g.rows : row;
    g.cursor_col = col > g.cols ? g.cols : col;
    g.cursor_known = true;
  }
  if (late) g.late_report_until_ns = asked_ns + kLateReportNs;
  return g;
}

}  // namespace host
