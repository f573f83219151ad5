// The start-up cursor question against a terminal played by the test on a pty: keys typed ahead
// or typed while the answer is on its way stay the shell's, in order, and an answer that comes
// too late is not left in the input to be read as typed keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/cursor_query.h"

namespace {

struct Step {
  int after_ms;       // after the question has come (or after the start, when none comes)
  std::string bytes;  // what the terminal sends then
};

struct Outcome {
  bool asked = false;      // the question reached the terminal
  bool known = false;      // the program took an answer in time
  int row = 0, col = 0;
  std::string left;        // what the shell finds in the input afterwards
};

std::string drain(int fd) {
  std::string s;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// typed: keys in the input before the program starts. The program runs in a child whose
// controlling terminal is the pty, as a shell would start it.
Outcome run_against(const std::string& typed, const std::vector<Step>& answer) {
  int master = -1, slave = -1;
  winsize ws{24, 80, 0, 0};
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  const std::string slave_name = ttyname(slave);
  if (!typed.empty()) {
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // through the line discipline
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(master);
    close(report[0]);
    setsid();
    int fd = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    close(slave);
    host::TerminalGeometry g = host::read_terminal_geometry(fd, 300);
    host::drop_late_cursor_report(fd, g);
    // What the shell would read next, with canonical input off so a line not ended counts.
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    tcsetattr(fd, TCSANOW, &t);
    std::string out = std::to_string(g.cursor_known) + " " + std::to_string(g.cursor_row) + " " +
                      std::to_string(g.cursor_col) + "|" + drain(fd);
    (void)!write(report[1], out.data(), out.size());
    _exit(0);
  }
  close(slave);
  close(report[1]);
  Outcome o;
  // Play the terminal: wait for the question in what the program writes.
  std::string shown;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until && shown.find("\x1b[6n") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      char buf[64];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<size_t>(n));
    }
  }
  o.asked = shown.find("\x1b[6n") != std::string::npos;
  auto start = std::chrono::steady_clock::now();
  for (const Step& s : answer) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(s.after_ms));
    EXPECT_EQ(write(master, s.bytes.data(), s.bytes.size()), static_cast<ssize_t>(s.bytes.size()));
  }
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  size_t bar = out.find('|');
  EXPECT_NE(bar, std::string::npos) << out;
  if (bar == std::string::npos) return o;
  int known = 0;
  sscanf(out.c_str(), "%d %d %d", &known, &o.row, &o.col);
  o.known = known != 0;
  o.left = out.substr(bar + 1);
  return o;
}

// Whether this process may give bytes back to a terminal's input at all (root, or a system that
// allows it to the terminal's own session); checked in a child with the pty as its terminal.
bool system_gives_input_back() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    bool refused = ioctl(slave, TIOCSTI, nullptr) != 0 && errno != EFAULT;
    _exit(refused ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  close(slave);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CursorQuery, KeysTypedAheadAreNotReadAndTheCursorIsNotAskedFor) {
  Outcome o = run_against("echo TYPED\r", {});
  EXPECT_FALSE(o.asked);
  EXPECT_FALSE(o.known);
  EXPECT_EQ(o.left, "echo TYPED\n");
  // A line not yet ended is typed-ahead input too.
  o = run_against("ech", {});
  EXPECT_FALSE(o.asked);
  EXPECT_EQ(o.left, "ech");
}

// In time the answer is taken; after the time limit it is still taken out of the input before
// the end, so the shell never reads it as typed keys. Everything else stays the shell's, in order.
TEST(CursorQuery, TheAnswerInTimeOrLateIsTakenOutOfTheInputAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<Step> answer;
    bool in_time;
    std::string left;
    bool needs_give_back;
  };
  const Case cases[] = {
      {"the answer alone", {{0, "\x1b[7;3R"}}, true, "", false},
      {"keys after the answer stay queued", {{0, "\x1b[7;3Rls\r"}}, true, "ls\n", false},
      {"keys before the answer go back in front of those after it", {{0, "ab\x1b[7;3Rcd"}}, true, "abcd", true},
      {"an escape key before the answer is no answer", {{0, "\x1b"}, {30, "x\x1b[7;3R"}}, true, "\x1bx", true},
      {"late, alone", {{500, "\x1b[7;3R"}}, false, "", false},
      {"late, keys typed after it", {{500, "\x1b[7;3Rxy"}}, false, "xy", true},
      {"late, keys typed before it", {{450, "k"}, {500, "\x1b[7;3R"}}, false, "k", true},
      {"never", {}, false, "", false},
  };
  bool can_give_back = system_gives_input_back();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_give_back && !can_give_back) continue;
    Outcome o = run_against("", c.answer);
    EXPECT_TRUE(o.asked);
    EXPECT_EQ(o.known, c.in_time);
    if (c.in_time) {
      EXPECT_EQ(o.row, 7);
      EXPECT_EQ(o.col, 3);
    }
    EXPECT_EQ(o.left, c.left);
  }
}

}  // namespace
