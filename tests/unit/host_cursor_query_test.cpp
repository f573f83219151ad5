// The start-up cursor question against a terminal the test plays on its own clock: keys typed
// ahead or while the answer is on its way stay the shell's, in order and however many; a key of
// the answer's form is never taken for it; a terminal that never answers costs one wait.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal/cursor_query.h"
#include "tests/support/bounded_wait.h"

namespace {

constexpr uint64_t kMs = 1000000;
// What a terminal sends for the question: the position, then its attributes.
const std::string kAnswer = "\x1b[7;3R\x1b[?62;22c";

// The terminal and the clock: bytes come at their time after the question, and every wait moves
// the clock to the next of them or to the deadline.
class PlayedTerminal : public host::TerminalLine, public host::sound::OsTime {
 public:
  std::vector<std::pair<uint64_t, std::string>> sends;  // ns after the question
  std::string input;                                    // queued for reading: what the shell reads
  bool foreground = true;
  bool refuses_give_back = false;
  bool asked = false;
  uint64_t now = 5 * kMs;
  uint64_t asked_at = 0;
  uint64_t waited_ns = 0;
  size_t read_bytes = 0;

  int fd() const override { return 9; }
  bool in_foreground() override { return foreground; }
  bool raw_input(bool) override { return true; }
  int waiting() override {
    arrive();
    return static_cast<int>(input.size());
  }
  ssize_t read(char* into, size_t most) override {
    arrive();
    size_t n = std::min(most, input.size());
    input.copy(into, n);
    input.erase(0, n);
    read_bytes += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(std::string_view bytes) override {
    if (!asked && bytes.find("\x1b[6n") != std::string_view::npos) {
      asked = true;
      asked_at = now;
    }
    return static_cast<ssize_t>(bytes.size());
  }
  bool can_give_back() override { return !refuses_give_back; }
  bool give_back(std::string_view bytes) override {
    if (refuses_give_back) return false;
    input.append(bytes);
    return true;
  }

  uint64_t now_ns() override { return now; }
  int wait(int, short events, uint64_t deadline_ns) override {
    // The question waits a few hundred milliseconds at most.
    if (waited_ns > 60000 * kMs) bounded::overdue_on_clock("still waiting after a minute on the clock");
    if (events & POLLOUT) return POLLOUT;
    arrive();
    if (!input.empty()) return POLLIN;
    uint64_t until = std::min(next_send(), deadline_ns);
    if (until == host::sound::kNoDeadline) {
      ADD_FAILURE() << "a wait without end";
      return POLLHUP;
    }
    pass(until - now);
    return input.empty() ? 0 : POLLIN;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t) override { return 0; }
  void check() override {}

  // Time passing outside any wait of the question: the run of the program.
  void run_for(uint64_t ns) {
    now += ns;
    arrive();
  }

 private:
  void pass(uint64_t ns) {
    waited_ns += ns;
    now += ns;
    arrive();
  }
  uint64_t next_send() const {
    uint64_t next = host::sound::kNoDeadline;
    if (asked)
      for (const auto& [at, bytes] : sends) next = std::min(next, asked_at + at);
    return next;
  }
  void arrive() {
    if (!asked) return;
    auto due = [&](const auto& s) { return asked_at + s.first <= now; };
    for (const auto& s : sends)
      if (due(s)) input += s.second;
    sends.erase(std::remove_if(sends.begin(), sends.end(), due), sends.end());
  }
};

struct Outcome {
  bool known = false;
  int row = 0, col = 0;
  uint64_t waited_at_start_ns = 0, waited_at_end_ns = 0;
};

// The question at the start, a run of two seconds, the end.
Outcome play(PlayedTerminal& t) {
  Outcome o;
  host::CursorQuestion question(t, t);
  o.known = question.ask(300, o.row, o.col);
  o.waited_at_start_ns = t.waited_ns;
  t.run_for(2000 * kMs);
  question.finish();
  o.waited_at_end_ns = t.waited_ns - o.waited_at_start_ns;
  return o;
}

TEST(CursorQuestion, TheAnswerIsTakenOutAndEveryKeyStaysTheShellsInOrder) {
  const std::string many(300, 'x');  // past any one read of a fixed size
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> sends;  // ms after the question
    bool in_time;
    std::string left;
  };
  const Case cases[] = {
      {"the answer alone", {{10, kAnswer}}, true, ""},
      {"keys after the answer", {{10, kAnswer + "ls\r"}}, true, "ls\r"},
      {"keys before and after", {{10, "ab" + kAnswer + "cd"}}, true, "abcd"},
      {"Shift-F3 (the position's form) typed before the answer", {{5, "\x1b[1;2R"}, {50, kAnswer}}, true,
       "\x1b[1;2R"},
      {"Shift-F3 typed after the answer", {{10, kAnswer}, {20, "\x1b[1;2R"}}, true, "\x1b[1;2R"},
      {"an escape key, then the answer", {{0, "\x1b"}, {30, "x" + kAnswer}}, true, "\x1bx"},
      {"300 bytes typed before the answer", {{1, many}, {40, kAnswer}}, true, many},
      {"the answers come apart", {{10, "\x1b[7;3"}, {30, "R\x1b[?6"}, {60, "2c"}}, true, ""},
      {"late: the answer comes during the run", {{500, kAnswer}}, false, ""},
      {"late, keys before and after it", {{100, "k"}, {500, kAnswer + "xy"}}, false, "kxy"},
      {"late, cut by the deadline", {{290, "\x1b[7;3"}, {320, "R\x1b[?62c"}}, false, ""},
      {"attributes only: a terminal that does not report its cursor", {{10, "q\x1b[?1;2c"}}, false, "q"},
      {"never answers, keys typed during the run", {{100, "e"}, {1000, "cho\r"}}, false, "echo\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayedTerminal t;
    for (const auto& [ms, bytes] : c.sends) t.sends.emplace_back(ms * kMs, bytes);
    Outcome o = play(t);
    EXPECT_TRUE(t.asked);
    EXPECT_EQ(o.known, c.in_time);
    if (c.in_time) {
      EXPECT_EQ(o.row, 7);
      EXPECT_EQ(o.col, 3);
    }
    EXPECT_EQ(t.input, c.left);
    EXPECT_LE(o.waited_at_start_ns, 300 * kMs);
    EXPECT_EQ(o.waited_at_end_ns, 0u) << "the end waits for no answer";
  }
}

// Where what was read could not be given back, or where it would be read before the answer, or
// where the question would stop the process, nothing is asked and nothing is read.
TEST(CursorQuestion, NotAskedWhereKeysCouldBeTaken) {
  struct Case {
    const char* what;
    std::string typed_ahead;
    bool refuses_give_back, foreground;
  };
  const Case cases[] = {
      {"keys typed ahead", "echo TYPED\r", false, true},
      {"a line not yet ended", "ech", false, true},
      {"the system refuses to give bytes back", "", true, true},
      {"in the background", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayedTerminal t;
    t.input = c.typed_ahead;
    t.refuses_give_back = c.refuses_give_back;
    t.foreground = c.foreground;
    t.sends = {{10 * kMs, kAnswer}};
    Outcome o = play(t);
    EXPECT_FALSE(t.asked);
    EXPECT_FALSE(o.known);
    EXPECT_EQ(t.read_bytes, 0u);
    EXPECT_EQ(t.input, c.typed_ahead);
    EXPECT_EQ(o.waited_at_start_ns + o.waited_at_end_ns, 0u);
  }
}

TEST(CursorQuestion, ATerminalThatNeverAnswersCostsOneWaitOfTheLimit) {
  PlayedTerminal t;
  Outcome o = play(t);
  EXPECT_TRUE(t.asked);
  EXPECT_FALSE(o.known);
  EXPECT_EQ(o.waited_at_start_ns, 300 * kMs);
  EXPECT_EQ(o.waited_at_end_ns, 0u);
}

}  // namespace
