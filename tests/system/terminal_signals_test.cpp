// Signals and keys that arrive while a message is being sent, in a real terminal: the terminal's
// settings and its cursor come back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/echo_lines.h"
#include "tests/support/ending_signals.h"
#include "tests/support/tmux.h"

namespace {

using echotest::elements_shown;
using echotest::is_echo_line;
using echotest::kDot;
using tmuxtest::file_text;


// A pane with a shell in a scratch folder, the program at hand as $Z and the user's terminal
// settings saved in the file b.
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zsigXXXXXX";
    dir_ = mkdtemp(name);
    ASSERT_TRUE(t_.started());
    t_.run("cd " + dir_.string() + "; Z=" + ZINGTAP_BINARY + "; export ZINGTAP_SOUND=none; ulimit -c 0; clear");
    ASSERT_TRUE(t_.wait_for_prompt());
    t_.run("stty -g > b");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the program and waits until its first element is on the screen; false if it was
  // over before it could be caught running.
  bool start(const std::string& message) { return t_.start_program("$Z " + message); }
  // The same under a script that writes, after the program, its exit status to rc and the
  // terminal settings it left to left; the program's own process is program_.
  bool start_in_script(const std::string& message) {
    program_ = 0;
    if (!t_.start_program("sh -c \"$Z " + message + "; echo \\$? > rc; stty -g > left\"")) return false;
    const int script = t_.foreground_child();
    std::ifstream children("/proc/" + std::to_string(script) + "/task/" + std::to_string(script) + "/children");
    children >> program_;
    return program_ > 0;
  }
  // After the program: its exit status and the terminal settings, written by the shell.
  std::string status_after() {
    EXPECT_TRUE(t_.wait_for_prompt());
    t_.run("echo $? > rc; stty -g > a");
    EXPECT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "a").empty(); }));
    EXPECT_TRUE(t_.wait_for_prompt());
    return file_text(dir_ / "rc");
  }
  void expect_terminal_as_it_was() {
    EXPECT_EQ(file_text(dir_ / "a"), file_text(dir_ / "b"));
    EXPECT_FALSE(file_text(dir_ / "b").empty());
    EXPECT_TRUE(t_.cursor().visible);
  }

  tmuxtest::Tmux t_{80, 24};
  std::filesystem::path dir_;
  int program_ = 0;
};

TEST_F(Sending, FatalSignalsRestoreTheTerminalAndEndTheProgramAsTheSignalWould) {
  // Every signal that ends a process unless it is caught, from a kill, a timer or a limit, and
  // those the kernel also sends for a fault, sent from outside.
  for (const signaltest::EndingSignal& e : signaltest::ending_signals()) {
    const int sig = e.number;
    SCOPED_TRACE(signaltest::signal_name(sig));
    // Under a script: an interactive shell puts its own settings back after a job a signal
    // ended, and would hide what the program left. The script says what the program left.
    if (!start_in_script("PARIS PARIS PARIS PARIS PARIS")) GTEST_SKIP() << "the message ended before a signal could reach it";
    ASSERT_EQ(kill(program_, sig), 0);
    ASSERT_TRUE(t_.wait_for_prompt());
    // The line that was being written is ended, so the prompt stands on a line of its own.
    std::vector<std::string> lines = t_.lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "$");
    EXPECT_TRUE(t_.cursor().visible);
    EXPECT_EQ(file_text(dir_ / "left"), file_text(dir_ / "b"));
    bool by_the_signal = true;
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer takes these faults over and ends the process with its own report.
    by_the_signal = !(e.fault && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE));
#endif
    if (by_the_signal) {
      EXPECT_EQ(file_text(dir_ / "rc"), std::to_string(128 + sig));
    }
    EXPECT_NE(file_text(dir_ / "rc"), "0") << "the signal did not end it";
    status_after();
    expect_terminal_as_it_was();
    // A case that failed leaves the terminal as it found it for the next.
    t_.run("stty \"$(cat b)\"; clear; rm -f rc left");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
}

TEST_F(Sending, AFaultOfTheProgramsOwnRestoresTheTerminalAndEndsItAsTheFaultWould) {
  // A real fault in the middle of the echo, on the thread that writes it. The handler gives the
  // terminal back, then the faulting instruction runs again and meets the handler before it.
  for (int sig : {SIGSEGV, SIGILL, SIGTRAP, SIGFPE}) {
    SCOPED_TRACE(signaltest::signal_name(sig));
    const std::string fault = std::string("real-fault:SIG") + sigabbrev_np(sig) + ":12";
    t_.run("ZINGTAP_TEST_FAULT=" + fault + " sh -c \"" + ZINGTAP_FAULT_BINARY +
           " PARIS PARIS PARIS 2> err; echo \\$? > rc; stty -g > left\"");
    ASSERT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "left").empty(); }));
    // The prompt, on a line of its own or not.
    std::vector<std::string> lines;
    ASSERT_TRUE(t_.wait_until([&] {
      lines = t_.lines();
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      return !lines.empty() && lines.back().size() >= 1 && lines.back().back() == '$';
    })) << t_.capture();
    if (file_text(dir_ / "err").find("unknown fault") != std::string::npos) continue;  // not on this machine
    ASSERT_GE(lines.size(), 2u);
    // It died in the middle of the echo: PARIS three times is 42 elements.
    EXPECT_GT(elements_shown(lines), 0) << t_.capture();
    EXPECT_LT(elements_shown(lines), 42) << t_.capture();
    EXPECT_EQ(lines.back(), "$");
    EXPECT_TRUE(t_.cursor().visible);
    EXPECT_EQ(file_text(dir_ / "left"), file_text(dir_ / "b"));
#ifdef __SANITIZE_ADDRESS__
    if (sig == SIGSEGV || sig == SIGFPE) {
      // The sanitizer's own handler still gets it, and reports it.
      EXPECT_NE(file_text(dir_ / "err").find("AddressSanitizer"), std::string::npos) << file_text(dir_ / "err");
      EXPECT_NE(file_text(dir_ / "rc"), "0");
    } else
#endif
    {
      EXPECT_EQ(file_text(dir_ / "rc"), std::to_string(128 + sig)) << file_text(dir_ / "err");
    }
    t_.run("stty \"$(cat b)\"; clear; rm -f rc left err");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
}

TEST_F(Sending, CtrlZGivesTheTerminalBackAndFgGoesOnToTheEnd) {
  if (!start("PARIS PARIS")) GTEST_SKIP() << "the message ended before it could be stopped";
  t_.press("C-z");
  ASSERT_TRUE(t_.wait_until([&] { return t_.capture().find("Stopped") != std::string::npos; }));
  ASSERT_TRUE(t_.wait_for_prompt());
  EXPECT_TRUE(t_.cursor().visible);
  t_.run("stty -g > s");
  // The shell creates the file before stty writes its one line to it.
  ASSERT_TRUE(t_.wait_until([&] { return !file_text(dir_ / "s").empty(); }));
  EXPECT_EQ(file_text(dir_ / "s"), file_text(dir_ / "b"));
  ASSERT_TRUE(t_.wait_for_prompt());
  t_.run("fg");
  EXPECT_EQ(status_after(), "0");
  expect_terminal_as_it_was();
  // PARIS twice: 14 elements each, none lost or doubled across the stop.
  EXPECT_EQ(elements_shown(t_.lines()), 28) << t_.capture();
}

TEST_F(Sending, CtrlZAndFgUnderAWrapperInTheSameJobGoOnToTheEnd) {
  // sh -c keeps a shell in the job beside the program: when the job stops the shell takes the
  // terminal at once, perhaps before the program has given its settings back.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!t_.start_program("sh -c \"$Z PARIS; true\"")) GTEST_SKIP() << "the message ended before it could be stopped";
    t_.press("C-z");
    ASSERT_TRUE(t_.wait_until([&] { return t_.capture().find("Stopped") != std::string::npos; }));
    ASSERT_TRUE(t_.wait_for_prompt());
    t_.run("fg");
    EXPECT_EQ(status_after(), "0") << t_.capture();
    expect_terminal_as_it_was();
    EXPECT_EQ(elements_shown(t_.lines()), 14) << t_.capture();
    t_.run("clear");
    ASSERT_TRUE(t_.wait_for_prompt());
  }
}

TEST_F(Sending, KeysTypedBeforeTheProgramStartsReachTheShellAfterIt) {
  // The keys wait in the terminal's input while sleep runs, before the program asks where the
  // cursor is; the shell runs them once the program has ended.
  t_.run("sleep 1; $Z E");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  t_.run("echo typed-ahead-$((6*7))");
  EXPECT_TRUE(t_.wait_until([&] {
    std::vector<std::string> lines = t_.lines();
    return std::find(lines.begin(), lines.end(), "typed-ahead-42") != lines.end();
  })) << t_.capture();
}

TEST_F(Sending, CtrlCHasNoEffectAndTypedKeysWaitUnseenForTheShell) {
  if (!start("PARIS")) GTEST_SKIP() << "the message ended before keys could be typed";
  EXPECT_FALSE(t_.cursor().visible);  // hidden while the program prints
  t_.press("C-c");
  t_.run("echo typed-during-the-run");
  EXPECT_EQ(status_after(), "0");
  expect_terminal_as_it_was();
  std::vector<std::string> lines = t_.lines();
  EXPECT_EQ(elements_shown(lines), 14) << t_.capture();
  // The keys were not echoed over the echo line; the shell got them afterwards.
  for (auto& l : lines)
    if (l.find(kDot) != std::string::npos) {
      EXPECT_TRUE(is_echo_line(l)) << l;
    }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "typed-during-the-run"), lines.end()) << t_.capture();
}

}  // namespace
