// Started with standard handles closed: the program's own files and sockets never take their
// numbers, so nothing meant for standard output lands in a sound file or a sound server's stream,
// and a closed handle still behaves as closed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pulse_server.h"
#include "tests/support/tmux.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command line with the environment given; returns its standard error.
std::string shell(const std::string& command, const std::vector<std::string>& env, int* status) {
  pulsetest::Spawned s = pulsetest::spawn({"/bin/sh", "-c", command}, env, false, true);
  std::string err = pulsetest::read_all(s.err);
  *status = pulsetest::wait_for(s.pid);
  return err;
}

class ClosedHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zclosedXXXXXX";
    dir_ = mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ClosedHandles, AWavFileNeverTakesTheNumberOfAClosedStandardHandle) {
  const std::string z = ZINGTAP_BINARY;
  // Standard output closed, then standard input and error as well: the file the program
  // writes is byte for byte the one it writes with its output thrown away.
  struct Case {
    const char* name;
    const char* redirections;
  };
  int status = 0;
  std::string err = shell("ZINGTAP_SOUND=wav:" + (dir_ / "ref.wav").string() + " " + z + " SOS >/dev/null", {}, &status);
  ASSERT_EQ(status, 0) << err;
  const std::string reference = slurp(dir_ / "ref.wav");
  ASSERT_GT(reference.size(), 44u);
  for (Case c : {Case{"stdout", ">&-"}, Case{"all", "<&- >&- 2>&-"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::path wav = dir_ / (std::string(c.name) + ".wav");
    err = shell("ZINGTAP_SOUND=wav:" + wav.string() + " " + z + " SOS " + c.redirections, {}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(slurp(wav) == reference) << "the file differs from the reference: echo bytes in the sound?";
  }
}

TEST_F(ClosedHandles, ASoundServerSocketNeverTakesTheNumberOfAClosedStandardOutput) {
  std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=pulse");
  int status = 0;
  // The echo written into the protocol stream would break it: the server drops the client and
  // the program says the device failed.
  std::string err = shell(std::string(ZINGTAP_BINARY) + " EEE >&-", env, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(err, "");
}

TEST(ClosedHandlesOnTerminal, AClosedStandardInputIsNoTerminalSoNoKeyPromptWaits) {
  // With standard input closed the program's own handle on the terminal would become
  // descriptor 0 and pass for a keyboard: the key prompt would wait for a key.
  tmuxtest::Tmux t(80, 24, {"ZINGTAP_SOUND=none", "ZINGTAP_TEST_FAULT=out-of-memory"});
  ASSERT_TRUE(t.started());
  t.run(std::string(ZINGTAP_FAULT_BINARY) + " SOS <&-; echo \"status=$?\"");
  auto has = [&](const std::string& wanted) {
    for (const auto& l : t.lines())
      if (l == wanted) return true;
    return false;
  };
  ASSERT_TRUE(t.wait_until([&] { return has("status=0"); }, std::chrono::seconds(10))) << t.capture_with_history();
  bool report = false;
  for (const auto& l : t.lines())
    report |= std::regex_match(l, std::regex("Out of memory in module ZINGTAP  at address [0-9A-F]{4}:0000"));
  EXPECT_TRUE(report) << t.capture_with_history();
  EXPECT_FALSE(has("Hit any key to return to system"));
}

}  // namespace
