// A terminal that stops taking output (Ctrl-S) holds neither the message nor its end: the echo
// waits for the terminal, the message goes on at its pace, and the way out waits for the
// terminal only a bounded time before it gives the terminal's settings back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmux.h"

namespace {

const std::string kDot = "\xE2\x88\x99";  // U+2219, code 249 on the screen

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s(std::istreambuf_iterator<char>(in), {});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Dots and dashes on the lines that show dots.
int elements_in(const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& line : lines) {
    if (line.find(kDot) == std::string::npos) continue;
    for (size_t at = 0; (at = line.find(kDot, at)) != std::string::npos; at += kDot.size()) ++n;
    for (char c : line) n += c == '-';
  }
  return n;
}

class FlowControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zflowXXXXXX";
    dir_ = mkdtemp(name);
    ASSERT_TRUE(t_.started());
    t_.run("cd " + dir_.string() + "; Z=" + ZINGTAP_BINARY + "; export ZINGTAP_SOUND=none; stty -g > b; clear");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the program, its exit status going into the file rc, and waits for its first element.
  bool start(const std::string& message) {
    t_.run("$Z " + message + "; echo $? > rc; stty -g > a");
    return t_.wait_until([&] { return t_.capture().find(kDot) != std::string::npos; }) &&
           t_.foreground_child() != 0;
  }

  tmuxtest::Tmux t_{80, 24};
  std::filesystem::path dir_;
};

TEST_F(FlowControl, AStoppedTerminalDoesNotHoldTheProgramsEnd) {
  if (!start("PARIS")) GTEST_SKIP() << "the message ended before the terminal could be stopped";
  t_.press("C-s");
  // The shell writes the status into a file, which Ctrl-S does not hold: the program has ended
  // while its terminal still takes nothing.
  EXPECT_TRUE(t_.wait_until([&] { return !slurp(dir_ / "rc").empty(); }, std::chrono::seconds(15)))
      << "the program waited for the stopped terminal";
  EXPECT_EQ(slurp(dir_ / "rc"), "0");
  t_.press("C-q");
  ASSERT_TRUE(t_.wait_until([&] { return !slurp(dir_ / "a").empty(); }));
  ASSERT_TRUE(t_.wait_for_prompt());
  EXPECT_EQ(slurp(dir_ / "a"), slurp(dir_ / "b"));
  // What the terminal had not taken by the end comes out with Ctrl-Q, before the prompt.
  EXPECT_EQ(elements_in(t_.lines()), 14) << t_.capture_with_history();
  EXPECT_TRUE(t_.cursor().visible);
}

TEST_F(FlowControl, OutputHeldByCtrlSGoesOutWithCtrlQAndNothingIsLost) {
  if (!start("PARIS PARIS")) GTEST_SKIP() << "the message ended before the terminal could be stopped";
  t_.press("C-s");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several elements fall due meanwhile
  t_.press("C-q");
  ASSERT_TRUE(t_.wait_until([&] { return !slurp(dir_ / "a").empty(); }));
  ASSERT_TRUE(t_.wait_for_prompt());
  EXPECT_EQ(slurp(dir_ / "rc"), "0");
  EXPECT_EQ(slurp(dir_ / "a"), slurp(dir_ / "b"));
  EXPECT_EQ(elements_in(t_.lines()), 28) << t_.capture_with_history();
  EXPECT_TRUE(t_.cursor().visible);
}

}  // namespace
