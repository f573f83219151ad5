// The key prompt's keyboard and the terminal's output on a clock of the test's own: the bytes of
// one key are taken together when they come within the gap, whatever signal comes between; the
// output at the end waits for a terminal held by Ctrl-S as long as it is held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal/keyboard.h"
#include "host/terminal/terminal_output.h"
#include "host/terminal/terminal_state.h"
#include "tests/support/bounded_wait.h"

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kBoundNs = 60000 * kMs;  // far past the longest case

// What is readable on fd now, without waiting.
std::string readable(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// A clock whose waits jump to the next thing that happens: a send into the pty's master at its
// time, a signal taken (the wait ends early with 0), or the deadline.
class TypingClock : public host::sound::OsTime {
 public:
  TypingClock(int master, int slave) : master_(master), slave_(slave) {}
  std::vector<std::pair<uint64_t, std::string>> sends;  // at ns; "" stands for a signal taken
  uint64_t now = 0;

  uint64_t now_ns() override { return now; }
  int wait(int fd, short events, uint64_t deadline_ns) override {
    if (now > kBoundNs) bounded::overdue_on_clock("no key taken after a minute on the clock");
    if (ready(fd, events)) return POLLIN;
    auto next = std::min_element(sends.begin(), sends.end());
    if (next == sends.end() || next->first > deadline_ns) {
      if (deadline_ns == host::sound::kNoDeadline) {
        ADD_FAILURE() << "a wait without end";
        return POLLNVAL;
      }
      now = deadline_ns;
      return 0;
    }
    now = next->first;
    std::string bytes = next->second;
    sends.erase(next);
    if (bytes.empty()) return 0;  // a signal, acted on
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Through the line discipline, which the pty does on its own time.
    pollfd p{slave_, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the pty did not pass on what was sent";
    return POLLIN;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t) override { return 0; }
  void check() override {}

 private:
  static bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & events);
  }
  int master_, slave_;
};

TEST(KeyboardOnItsClock, TheBytesOfOneKeyAreTakenTogetherWithinTheGap) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> sends;  // ms
    uint8_t key;
    std::string left;  // for the next read
  };
  const Case cases[] = {
      {"a letter", {{0, "a"}}, 'a', ""},
      {"an arrow with Ctrl, all at once", {{0, "\x1b[1;5A"}}, 0x1b, ""},
      {"an arrow across a slow link", {{0, "\x1b"}, {40, "["}, {80, "A"}}, 0x1b, ""},
      {"the Escape key, then a letter past the gap", {{0, "\x1b"}, {60, "x"}}, 0x1b, "x"},
      {"a signal in the gap does not end it", {{0, "\x1b"}, {30, ""}, {45, "OP"}}, 0x1b, ""},
      {"a signal before any key", {{0, ""}, {500, "q"}}, 'q', ""},
      {"a character of two bytes, split", {{0, "\xc3"}, {20, "\xa9"}}, 0xc3, ""},
      {"the Linux console's F1", {{0, "\x1b[[A"}}, 0x1b, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Not this process's terminal, so the keyboard cannot set its mode: raw here instead.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    TypingClock clock(master, slave);
    for (const auto& [ms, bytes] : c.sends) clock.sends.emplace_back(ms * kMs + 1, bytes);
    {
      host::TerminalState state(slave);
      host::TerminalKeyboard keyboard(&state, nullptr, clock);
      EXPECT_EQ(keyboard.wait_key(), c.key);
    }
    // What is still to come arrives; then the rest is the shell's.
    while (!clock.sends.empty()) clock.wait(-1, 0, host::sound::kNoDeadline - 1);
    EXPECT_EQ(readable(slave), c.left);
    close(slave);
    close(master);
  }
}

TEST(KeyboardOnItsClock, WithoutATerminalTheWaitEndsAtOnce) {
  int flushes = 0;
  host::TerminalKeyboard keyboard(nullptr, [&] { ++flushes; });
  keyboard.flush();
  EXPECT_EQ(keyboard.wait_key(), 13);
  EXPECT_EQ(flushes, 1);  // what was written is out before the wait all the same

  host::TerminalState not_a_terminal(-1);
  host::TerminalKeyboard on_a_file(&not_a_terminal, nullptr);
  EXPECT_EQ(on_a_file.wait_key(), 13);
}

// A pipe stands for the terminal: full, it takes nothing, as one held by Ctrl-S; the clock's
// waits let it go on (Ctrl-Q) after a long while, or close it (the terminal gone).
class HeldTerminal : public host::sound::OsTime {
 public:
  HeldTerminal() {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    std::string block(4096, 'p');
    while (write(fds_[1], block.data(), block.size()) > 0) filler_ += block;
  }
  ~HeldTerminal() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  uint64_t held_ns = 60000 * kMs;  // how long before Ctrl-Q
  bool hangs_up = false;
  uint64_t now = 0;
  int signals_before_release = 2;  // waits ended by a signal taken meanwhile
  std::vector<uint64_t> deadlines;
  std::string shown;  // what reached the terminal once it went on
  const std::string& filler() const { return filler_; }
  std::string rest() { return readable(fds_[0]); }

  uint64_t now_ns() override { return now; }
  int wait(int, short, uint64_t deadline_ns) override {
    if (deadlines.size() > 100) bounded::overdue_on_clock("the output still waiting after 100 waits");
    deadlines.push_back(deadline_ns);
    if (signals_before_release-- > 0) {
      now += held_ns / 4;
      return 0;
    }
    now += held_ns;
    if (hangs_up) {
      close(fds_[0]);
      fds_[0] = -1;
      return POLLERR;
    }
    shown += readable(fds_[0]);
    return POLLOUT;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t) override { return 0; }
  void check() override {}

 private:
  int fds_[2];
  std::string filler_;
};

TEST(TerminalOutputOnItsClock, TheEndWaitsForAHeldTerminalAsLongAsItIsHeld) {
  HeldTerminal terminal;
  host::TerminalOutput output(terminal.fd(), terminal);
  output.write("\xe2\x88\x99-");
  output.write(" end\r\n");
  EXPECT_EQ(output.pending(), 10u);
  output.drain();
  EXPECT_EQ(output.pending(), 0u);
  // A minute held, and signals taken meanwhile, end no wait: all goes out, in order.
  EXPECT_EQ(terminal.shown + terminal.rest(), terminal.filler() + "\xe2\x88\x99- end\r\n");
  for (uint64_t d : terminal.deadlines) EXPECT_EQ(d, host::sound::kNoDeadline);
  EXPECT_EQ(terminal.deadlines.size(), 3u);
}

TEST(TerminalOutputOnItsClock, ATerminalGoneWhileHeldEndsTheWait) {
  HeldTerminal terminal;
  terminal.hangs_up = true;
  host::TerminalOutput output(terminal.fd(), terminal);
  output.write("text");
  output.drain();
  EXPECT_EQ(output.pending(), 0u);
  EXPECT_EQ(terminal.deadlines.size(), 3u);
}

}  // namespace
