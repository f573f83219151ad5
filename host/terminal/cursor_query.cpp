#include "host/terminal/cursor_query.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace host {
namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr std::string_view kQuestion = "\x1b[6n\x1b[c";

bool digit(char c) { return c >= '0' && c <= '9'; }

// A number of digits from 1, kept below a million: a terminal has fewer rows than that.
int number_in(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n < 100000 ? n * 10 + (c - '0') : n;
  return n;
}

// The position report that ends exactly at end: ESC [ row ; col R, both from 1.
bool report_ending_at(std::string_view input, size_t end, size_t& at, int& row, int& col) {
  if (end == 0 || input[end - 1] != 'R') return false;
  size_t col_end = end - 1, i = col_end;
  while (i > 0 && digit(input[i - 1])) --i;
  size_t col_start = i;
  if (col_start == col_end || i == 0 || input[--i] != ';') return false;
  size_t row_end = i;
  while (i > 0 && digit(input[i - 1])) --i;
  size_t row_start = i;
  if (row_start == row_end || i < 2 || input[i - 1] != '[' || input[i - 2] != '\x1b') return false;
  row = number_in(input.substr(row_start, row_end - row_start));
  col = number_in(input.substr(col_start, col_end - col_start));
  at = i - 2;
  return row > 0 && col > 0;
}

}  // namespace

ExchangeAnswers find_exchange_answers(std::string_view input) {
  ExchangeAnswers a;
  // The attributes answer: ESC [ ? then digits and semicolons, then c.
  for (size_t start = input.find("\x1b[?"); start != std::string_view::npos;
       start = input.find("\x1b[?", start + 1)) {
    size_t i = start + 3;
    while (i < input.size() && (digit(input[i]) || input[i] == ';')) ++i;
    if (i >= input.size() || input[i] != 'c') continue;
    a.over = true;
    a.at = start;
    a.length = i + 1 - start;
    size_t report_at = 0;
    if (report_ending_at(input, start, report_at, a.row, a.col)) {
      a.position = true;
      a.length += start - report_at;
      a.at = report_at;
    }
    return a;
  }
  return a;
}

bool CursorQuestion::read_waiting() {
  char buffer[4096];
  for (;;) {
    ssize_t n = line_.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    held_.append(buffer, static_cast<size_t>(n));
  }
}

void CursorQuestion::give_back_held() {
  // Behind whatever still waits, or the order would change: that is read first.
  read_waiting();
  if (!held_.empty()) line_.give_back(held_);
  held_.clear();
}

bool CursorQuestion::ask(int timeout_ms, int& row, int& col) {
  // Asking from the background would stop the process, and the answer would go elsewhere.
  if (!line_.in_foreground()) return false;
  // Keys typed ahead would come before the answer, and reading them would take them from the
  // shell; and where nothing read could go back, nothing is read. Counted with canonical input
  // off, so that a line not yet ended counts too.
  if (!line_.raw_input(true)) return false;
  if (line_.waiting() > 0 || !line_.can_give_back()) {
    line_.raw_input(false);
    return false;
  }
  const uint64_t deadline = time_.now_ns() + static_cast<uint64_t>(timeout_ms) * kNsPerMs;
  std::string_view question = kQuestion;
  bool answered = false;
  // A terminal held by Ctrl-S takes no question: the program starts without the answer.
  while (!question.empty()) {
    ssize_t n = line_.write(question);
    if (n < 0) break;
    question.remove_prefix(static_cast<size_t>(n));
    if (question.empty()) break;
    int revents = time_.wait_acting(line_.fd(), POLLOUT, deadline);
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) || (revents == 0 && time_.now_ns() >= deadline)) break;
  }
  if (question.size() == kQuestion.size()) {
    line_.raw_input(false);
    return false;
  }
  outstanding_ = true;
  while (outstanding_) {
    if (!read_waiting()) break;
    ExchangeAnswers a = find_exchange_answers(held_);
    if (a.over) {
      outstanding_ = false;
      answered = a.position;
      row = a.row;
      col = a.col;
      held_.erase(a.at, a.length);
      break;
    }
    // Half a question sent is an exchange that cannot end.
    if (!question.empty()) break;
    int revents = time_.wait_acting(line_.fd(), POLLIN, deadline);
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    if (revents == 0 && time_.now_ns() >= deadline) break;
  }
  // Keys typed between the question and the end of the exchange go back now; while it is still
  // open they are held, so that no part of an answer reaches the shell.
  if (!outstanding_) give_back_held();
  line_.raw_input(false);
  return answered;
}

void CursorQuestion::finish() {
  if (!outstanding_) return;
  outstanding_ = false;
  if (!line_.in_foreground() || !line_.raw_input(true)) {
    // Reading the input from the background would stop the process: what was read goes back as
    // it is.
    if (!held_.empty()) line_.give_back(held_);
    held_.clear();
    return;
  }
  read_waiting();
  ExchangeAnswers a = find_exchange_answers(held_);
  if (a.over) held_.erase(a.at, a.length);
  give_back_held();
  line_.raw_input(false);
}

TerminalGeometry read_terminal_geometry(int fd, CursorQuestion* question, int timeout_ms) {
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
  if (question && question->ask(timeout_ms, row, col)) {
    g.cursor_row = row > g.rows ? g.rows : row;
    g.cursor_col = col > g.cols ? g.cols : col;
    g.cursor_known = true;
  }
  return g;
}

}  // namespace host
