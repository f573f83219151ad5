// The key prompt after a run-time error, in a real terminal: shown after the report, held until a
// key, any key, and the terminal given back as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/tmux.h"

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const auto& l : lines)
    if (l == wanted) return true;
  return false;
}

int index_of(const std::vector<std::string>& lines, const std::regex& wanted) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::regex_match(lines[i], wanted)) return static_cast<int>(i);
  return -1;
}

// The pane's terminal is in the program's key mode: no signal keys, no canonical input.
bool reading_keys(tmuxtest::Tmux& t) {
  char tty[256] = {};
  std::string fd0 = "/proc/" + std::to_string(t.shell_pid()) + "/fd/0";
  ssize_t n = readlink(fd0.c_str(), tty, sizeof tty - 1);
  if (n <= 0) return false;
  std::string settings = tmuxtest::output_of({"stty", "-a", "-F", tty});
  return settings.find("-isig") != std::string::npos && settings.find("-icanon") != std::string::npos;
}

struct PromptCase {
  const char* key;  // tmux key name
};

class KeyPromptOnTerminal : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyPromptOnTerminal, WaitsForAnyKeyAfterTheReportThenGivesTheTerminalBack) {
  tmuxtest::Tmux t(80, 24, {"ZINGTAP_SOUND=none", "ZINGTAP_TEST_FAULT=out-of-memory"});
  ASSERT_TRUE(t.started());
  t.run("echo before; " + std::string(ZINGTAP_FAULT_BINARY) + " SOS; echo \"status=$?\"");
  ASSERT_TRUE(t.wait_until([&] { return has_line(t.lines(), "Hit any key to return to system"); }))
      << t.capture_with_history();

  std::vector<std::string> lines = t.lines();
  int report = index_of(lines, std::regex("Out of memory in module ZINGTAP  at address [0-9A-F]{4}:0000"));
  ASSERT_GE(report, 1) << t.capture_with_history();
  // The report's own line end: "before" ended its line, so an empty one comes first.
  ASSERT_GE(report, 2);
  EXPECT_EQ(lines[report - 1], "");
  EXPECT_EQ(lines[report - 2], "before");
  ASSERT_GE(lines.size(), static_cast<size_t>(report + 3));
  EXPECT_EQ(lines[report + 1], "");
  EXPECT_EQ(lines[report + 2], "Hit any key to return to system");
  // Still waiting: nothing after the prompt, the program in the foreground.
  EXPECT_FALSE(has_line(lines, "status=0"));
  EXPECT_NE(t.foreground_child(), 0);

  // Keys typed before the program takes them are dropped: press only once it waits for one,
  // which it does with the terminal's signal keys off.
  ASSERT_TRUE(t.wait_until([&] { return reading_keys(t); })) << "never waited for a key";
  t.press(GetParam().key);
  ASSERT_TRUE(t.wait_until([&] { return has_line(t.lines(), "status=0"); })) << t.capture_with_history();
  ASSERT_TRUE(t.wait_for_prompt());
  // The key was the program's: the shell's new command line is empty, and the cursor is shown.
  lines = t.lines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "$");
  EXPECT_EQ(lines[lines.size() - 2], "status=0");
  EXPECT_TRUE(t.cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPromptOnTerminal,
                         // Keys of several bytes are taken whole: nothing of them reaches the shell.
                         ::testing::Values(PromptCase{"x"}, PromptCase{"C-c"}, PromptCase{"Enter"},
                                           PromptCase{"F1"}, PromptCase{"Up"}, PromptCase{"C-Right"},
                                           PromptCase{"F12"}, PromptCase{"M-x"}, PromptCase{"\xC3\xA9"}),
                         [](const ::testing::TestParamInfo<PromptCase>& p) {
                           std::string n = p.param.key;
                           if (n == "C-c") return std::string("CtrlC");
                           if (n == "C-Right") return std::string("CtrlRight");
                           if (n == "M-x") return std::string("AltX");
                           if (n == "\xC3\xA9") return std::string("EAcute");
                           return n;
                         });

TEST(ErrorsOnTerminal, NoKeyPromptWhenInputIsRedirected) {
  tmuxtest::Tmux t(80, 24, {"ZINGTAP_SOUND=none", "ZINGTAP_TEST_FAULT=out-of-memory"});
  ASSERT_TRUE(t.started());
  t.run(std::string(ZINGTAP_FAULT_BINARY) + " SOS </dev/null; echo \"status=$?\"");
  ASSERT_TRUE(t.wait_until([&] { return has_line(t.lines(), "status=0"); })) << t.capture_with_history();
  std::vector<std::string> lines = t.lines();
  EXPECT_GE(index_of(lines, std::regex("Out of memory in module ZINGTAP  at address [0-9A-F]{4}:0000")), 0);
  EXPECT_FALSE(has_line(lines, "Hit any key to return to system"));
}

}  // namespace

namespace {

TEST(ErrorsOnTerminal, AReportEndingOnTheBottomRowIsNotOverwrittenByTheShell) {
  // From the bottom row the report's last line end moves to the start of that row without a
  // scroll; the shell's next line must still go below it.
  tmuxtest::Tmux t(80, 24, {"ZINGTAP_SOUND=none", "ZINGTAP_TEST_FAULT=arena-at-exit"});
  ASSERT_TRUE(t.started());
  t.run("seq 40; " + std::string(ZINGTAP_FAULT_BINARY) + " E; echo \"status=$?\"");
  ASSERT_TRUE(t.wait_until([&] { return has_line(t.lines(), "status=0"); })) << t.capture_with_history();
  ASSERT_TRUE(t.wait_for_prompt());
  std::vector<std::string> lines = t.lines();
  auto at = std::find(lines.begin(), lines.end(), "status=0");
  ASSERT_NE(at, lines.begin());
  EXPECT_EQ(*(at - 1), "DOS memory-arena error") << t.capture_with_history();
}

}  // namespace
