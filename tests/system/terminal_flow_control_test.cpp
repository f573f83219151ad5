// A terminal that stops taking output (Ctrl-S) does not hold the message: the echo waits for the
// terminal and the message goes on at its pace. At the end the program itself waits for the
// terminal, with the tone off, as any program writing to it does, and every signal is heard there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/echo_lines.h"
#include "tests/support/pulse_server.h"
#include "tests/support/tmux.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

using echotest::elements_shown;
using echotest::kDot;
using tmuxtest::file_text;


// The last tone the PC speaker's events in path asked for: 0 for none, -1 before any.
int last_tone(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  int last = -1;
  for (input_event e{}; in.read(reinterpret_cast<char*>(&e), sizeof e);)
    if (e.type == EV_SND && e.code == SND_TONE) last = e.value;
  return last;
}

// Whether the events in path are those of a whole message of that many elements: each tone on,
// and the last one off.
bool all_sent(const std::filesystem::path& path, int elements) {
  std::ifstream in(path, std::ios::binary);
  int ons = 0;
  for (input_event e{}; in.read(reinterpret_cast<char*>(&e), sizeof e);) ons += e.type == EV_SND && e.value != 0;
  return ons == elements && last_tone(path) == 0;
}

// Processes of the program still running in dir (their working folder), the one pid aside.
int programs_in(const std::filesystem::path& dir, int aside) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == aside) continue;
    std::error_code e1, e2;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", e1);
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", e2);
    if (!e1 && !e2 && cwd == dir && exe == std::filesystem::path(ZINGTAP_BINARY)) ++n;
  }
  return n;
}

class FlowControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zflowXXXXXX";
    dir_ = mkdtemp(name);
    ASSERT_TRUE(t_.started());
    // The tone goes to a file of speaker events, so that the test sees when it is off.
    t_.run("cd " + dir_.string() + "; Z=" + ZINGTAP_BINARY +
           "; export ZINGTAP_SOUND=speaker:" + (dir_ / "events").string() + "; ulimit -c 0; stty -g > b; clear");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the program, its exit status going into the file rc, and waits for its first element.
  bool start(const std::string& message) {
    return t_.start_program("$Z " + message + "; echo $? > rc; stty -g > a");
  }

  tmuxtest::Tmux t_{80, 24};
  std::filesystem::path dir_;
};

// The message over, the program waits for the terminal itself, with the tone already off; nothing
// of it goes on after it has ended, and Ctrl-Q shows the rest before the prompt.
TEST_F(FlowControl, AStoppedTerminalAtTheEndIsWaitedForWithTheToneOff) {
  if (!start("PARIS")) GTEST_SKIP() << "the message ended before the terminal could be stopped";
  const int program = t_.foreground_child();
  t_.press("C-s");
  // PARIS sends 14 elements in under 3 s; the last tone off is its end.
  ASSERT_TRUE(t_.wait_until([&] { return all_sent(dir_ / "events", 14); })) << "the message did not end";
  // Long past its message, the program still waits for the terminal.
  EXPECT_FALSE(t_.wait_until([&] { return !file_text(dir_ / "rc").empty(); }, std::chrono::milliseconds(1500)))
      << "the program ended with its text unwritten";
  EXPECT_EQ(programs_in(dir_, program), 0) << "a process of the program's was left behind";
  EXPECT_EQ(last_tone(dir_ / "events"), 0);
  t_.press("C-q");
  ASSERT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "a").empty(); }));
  ASSERT_TRUE(t_.wait_for_prompt());
  EXPECT_EQ(file_text(dir_ / "rc"), "0");
  EXPECT_EQ(file_text(dir_ / "a"), file_text(dir_ / "b"));
  EXPECT_EQ(programs_in(dir_, 0), 0);
  EXPECT_EQ(elements_shown(t_.lines()), 14) << t_.capture_with_history();
  EXPECT_TRUE(t_.cursor().visible);
}

// While it waits for the stopped terminal, an end asked for ends it at once, as that signal does,
// with the terminal's settings given back, and nothing of it left running.
TEST_F(FlowControl, AnEndAskedForWhileTheTerminalIsStoppedEndsItAtOnce) {
  struct Case {
    const char* what;
    int sig;          // sent by kill, or 0 for the key
    const char* key;  // typed into the stopped terminal
    const char* status;
  };
  for (const Case c : {Case{"SIGTERM", SIGTERM, nullptr, "143"}, Case{"Ctrl-\\", 0, "C-\\", "131"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ / "rc");
    std::filesystem::remove(dir_ / "a");
    std::filesystem::remove(dir_ / "events");
    if (!start("PARIS")) GTEST_SKIP() << "the message ended before the terminal could be stopped";
    const int program = t_.foreground_child();
    t_.press("C-s");
    ASSERT_TRUE(t_.wait_until([&] { return all_sent(dir_ / "events", 14); })) << "the message did not end";
    // Past the end of the message the program waits for the terminal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(t_.foreground_child(), program);
    if (c.sig) kill(program, c.sig);
    else t_.press(c.key);
    // Gone, or a zombie for the shell to reap: the shell itself may wait for the terminal, to
    // say how its job ended.
    ASSERT_TRUE(t_.wait_until([&] { return programs_in(dir_, 0) == 0; }, std::chrono::seconds(5)))
        << "the program did not end";
    EXPECT_EQ(last_tone(dir_ / "events"), 0);
    t_.press("C-q");
    ASSERT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "a").empty(); }));
    ASSERT_TRUE(t_.wait_for_prompt());
    EXPECT_EQ(file_text(dir_ / "rc"), c.status);
    EXPECT_EQ(file_text(dir_ / "a"), file_text(dir_ / "b"));
    t_.run("clear");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
}

TEST_F(FlowControl, OutputHeldByCtrlSGoesOutWithCtrlQAndNothingIsLost) {
  if (!start("PARIS PARIS")) GTEST_SKIP() << "the message ended before the terminal could be stopped";
  t_.press("C-s");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several elements fall due meanwhile
  t_.press("C-q");
  ASSERT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "a").empty(); }));
  ASSERT_TRUE(t_.wait_for_prompt());
  EXPECT_EQ(file_text(dir_ / "rc"), "0");
  EXPECT_EQ(file_text(dir_ / "a"), file_text(dir_ / "b"));
  EXPECT_EQ(elements_shown(t_.lines()), 28) << t_.capture_with_history();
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
