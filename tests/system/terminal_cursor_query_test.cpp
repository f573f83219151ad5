// The start-up cursor question of the built program on a pty the test plays as the terminal: what
// the user types, before the answer, with it, or during a run on a terminal that never answers,
// reaches the shell whole and in order, also where the system refuses to give bytes back to the
// input (TIOCSTI refused by a preloaded library, as dev.tty.legacy_tiocsti = 0 refuses it to a
// process without CAP_SYS_ADMIN).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kAnswer = "\x1b[5;1R\x1b[?62;22c";

struct Play {
  std::vector<std::string> args;
  bool refuse_tiocsti = false;
  // What the terminal sends, after the question (or after the start, when none comes).
  std::vector<std::pair<int, std::string>> sends;  // ms, bytes
};

struct Seen {
  bool ended = false;
  bool asked = false;
  std::string shown;  // everything the program wrote
  std::string left;   // what the shell reads next
};

// What waits in the slave's input, read as the shell would with canonical input off.
std::string input_left(int slave) {
  termios t{};
  tcgetattr(slave, &t);
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &t);
  std::string left;
  char buf[4096];
  for (ssize_t n; (n = read(slave, buf, sizeof buf)) > 0;) left.append(buf, static_cast<size_t>(n));
  return left;
}

Seen play(const Play& p) {
  Seen seen;
  int master = -1, slave = -1;
  winsize ws{24, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return seen;
  }
  const std::string slave_name = ttyname(slave);
  pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    int fd = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) _exit(127);
    for (int i = 0; i < 3; ++i) dup2(fd, i);
    if (fd > 2) close(fd);
    close(slave);
    setenv("ZINGTAP_SOUND", "none", 1);
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    if (p.refuse_tiocsti) {
      setenv("LD_PRELOAD", ZINGTAP_REFUSE_TIOCSTI, 1);
      // A sanitized build refuses to start behind a preloaded library unless told it may.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(ZINGTAP_BINARY)};
    for (auto& a : p.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZINGTAP_BINARY, argv.data());
    _exit(127);
  }
  // The slave stays open here, so that what the program leaves in the input outlives it.
  const auto start = Clock::now();
  auto since = start;
  size_t next = 0;
  int status = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 2) > 0 && (fd.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.shown.append(buf, static_cast<size_t>(n));
    }
    if (!seen.asked && seen.shown.find("\x1b[6n") != std::string::npos) {
      seen.asked = true;
      since = Clock::now();
    }
    // Before a question could have come, only what is sent during the run.
    const bool may_send = seen.asked || Clock::now() - start > milliseconds(150);
    while (may_send && next < p.sends.size() && Clock::now() - since >= milliseconds(p.sends[next].first)) {
      const std::string& bytes = p.sends[next++].second;
      EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      seen.ended = true;
      break;
    }
    if (Clock::now() - start > std::chrono::seconds(20)) {
      ADD_FAILURE() << "the program did not end within 20 s";
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  seen.left = input_left(slave);
  close(slave);
  close(master);
  return seen;
}

// Where nothing read could go back, nothing is asked and nothing is read: keys typed during the
// run on a terminal that never answers, or with a terminal that would answer, reach the shell.
TEST(TerminalCursorQuery, KeysAreKeptWhereTheSystemRefusesToGiveThemBack) {
  struct Case {
    const char* what;
    Play play;
    std::string left;
  };
  const Case cases[] = {
      {"a terminal that never answers, keys typed during PARIS",
       {{"PARIS"}, true, {{400, "ls -la\r"}}}, "ls -la\n"},
      {"keys typed at the start", {{"PARIS"}, true, {{0, "echo HI\r"}}}, "echo HI\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen s = play(c.play);
    EXPECT_TRUE(s.ended);
    EXPECT_FALSE(s.asked);
    EXPECT_EQ(s.left, c.left);
  }
}

// Where the system gives bytes back, the answer is taken out, and every key, of the answer's own
// form too (Shift-F3) and however many, reaches the shell in order.
TEST(TerminalCursorQuery, OnlyTheAnswerIsTakenFromTheInput) {
  const std::string many(300, 'x');
  struct Case {
    const char* what;
    Play play;
    std::string left;
  };
  const Case cases[] = {
      {"Shift-F3 typed just before the answer", {{"E"}, false, {{10, "\x1b[1;2R"}, {60, kAnswer}}},
       "\x1b[1;2R"},
      {"300 bytes typed before the answer", {{"E"}, false, {{10, many}, {60, kAnswer}}}, many},
      {"keys typed during the run", {{"PARIS"}, false, {{20, kAnswer}, {400, "ls -la\r"}}}, "ls -la\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen s = play(c.play);
    EXPECT_TRUE(s.ended);
    EXPECT_TRUE(s.asked);
    EXPECT_EQ(s.left, c.left);
  }
}

}  // namespace
