// The key prompt's keyboard on a real pseudo-terminal: typed-ahead keys dropped, one raw key
// read with Ctrl-C as a key, the terminal's settings given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "host/terminal/keyboard.h"
#include "host/terminal/terminal_state.h"
#include "tests/support/bounded_wait.h"

namespace {

// What the child saw, one byte each.
struct Report {
  unsigned char key = 0;
  unsigned char mode_after_key = 0;  // 1: the running mode was back after the key
  unsigned char user_after = 0;      // 1: the user's settings were back at the end
};

bool same_modes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN];
}

// In a new session whose controlling terminal is the pty: take the running mode, wait for a
// line typed ahead, drop it, then wait for a key.
[[noreturn]] void keyboard_child(const char* pty_name, int report_fd) {
  setsid();
  int fd = open(pty_name, O_RDWR);  // the first terminal a session leader opens is its own
  if (fd < 0) _exit(2);
  termios user{};
  tcgetattr(fd, &user);
  Report r;
  {
    host::TerminalState state(fd);
    state.set_mode(host::TerminalState::Mode::running);
    termios running{};
    tcgetattr(fd, &running);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10000);
    bool flushed = false;
    host::TerminalKeyboard keyboard(&state, [&] { flushed = true; });
    keyboard.flush();
    r.key = keyboard.wait_key();
    termios after{};
    tcgetattr(fd, &after);
    r.mode_after_key = flushed && same_modes(after, running) ? 1 : 0;
  }
  termios end{};
  tcgetattr(fd, &end);
  r.user_after = same_modes(end, user) ? 1 : 0;
  ssize_t ignored = write(report_fd, &r, sizeof r);
  (void)ignored;
  _exit(0);
}

TEST(TerminalKeyboard, DropsKeysTypedAheadAndReadsCtrlCAsAKey) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string name = ptsname(master);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) keyboard_child(name.c_str(), report[1]);
  close(report[1]);

  // Wait for the running mode (no echo), type ahead, then wait for the key mode (no signals).
  auto until = [&](auto done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    termios t{};
    while (std::chrono::steady_clock::now() < end) {
      if (tcgetattr(master, &t) == 0 && done(t)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_TRUE(until([](const termios& t) { return (t.c_lflag & ECHO) == 0; }));
  ASSERT_EQ(write(master, "ab\n", 3), 3);
  EXPECT_TRUE(until([](const termios& t) { return (t.c_lflag & ISIG) == 0; }));
  ASSERT_EQ(write(master, "\x03", 1), 1);

  // The report fits in the pipe: the child ends without waiting for it to be read.
  const int status = bounded::wait_exit(child, "the child waiting for a key", std::chrono::seconds(20));
  const std::string said = bounded::read_to_end(report[0], "the child's report", std::chrono::seconds(5));
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Report r;
  ASSERT_EQ(said.size(), sizeof r);
  std::memcpy(&r, said.data(), sizeof r);
  EXPECT_EQ(r.key, 0x03);
  EXPECT_EQ(r.mode_after_key, 1);
  EXPECT_EQ(r.user_after, 1);
}

}  // namespace
