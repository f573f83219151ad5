// A terminal that stops taking output (Ctrl-S) holds neither the message nor its end: the echo
// waits for the terminal, the message goes on at its pace, and the way out waits for the
// terminal only a bounded time before it gives the terminal's settings back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"
#include "tests/support/tmux.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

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

TEST(FlowControlWithSound, CtrlSMakesNoHoleInTheSound) {
  std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  const std::string recording = server.dir() + "/rec.wav";
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=pulse");
  tmuxtest::Tmux t(80, 24, env);
  ASSERT_TRUE(t.started());
  {
    pulsetest::Recorder rec(server, recording);
    t.run(std::string(ZINGTAP_BINARY) + " PARIS PARIS; echo status=$?");
    ASSERT_TRUE(t.wait_until([&] { return t.capture().find(kDot) != std::string::npos; }));
    t.press("C-s");
    // Held long enough for the longest silence of the message to be outdone many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    t.press("C-q");
    ASSERT_TRUE(t.wait_until([&] {
      std::vector<std::string> lines = t.lines();
      return std::find(lines.begin(), lines.end(), "status=0") != lines.end();
    })) << t.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rec.stop();
  }
  testpc::VirtualPc vpc(testpc::with_tail("PARIS PARIS"));
  vpc.run();
  constexpr uint32_t kRate = 48000;
  std::vector<wavan::Span> scheduled =
      wavan::audible_spans(vpc.speaker.timeline.segments(), vpc.machine->now_clocks + 1, kRate);
  wavan::Audio a = wavan::read_wav(recording);
  std::vector<wavan::Span> heard = wavan::sound_runs(a.samples, 8192, 100);
  ASSERT_EQ(heard.size(), scheduled.size());
  // Each tone where the schedule puts it, counted from the first: a terminal that takes nothing
  // for a while holds none of them back.
  for (size_t i = 1; i < heard.size(); ++i) {
    double heard_ms = static_cast<double>(heard[i].begin - heard[0].begin) * 1000.0 / kRate;
    double due_ms = static_cast<double>(scheduled[i].begin - scheduled[0].begin) * 1000.0 / pc::kClocksPerSecond;
    EXPECT_NEAR(heard_ms, due_ms, 3) << "tone " << i;
  }
}

}  // namespace
