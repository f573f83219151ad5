// A stop or an end asked for while a sound client waits on a server that does not answer is acted
// on at once, not after the client gives the server up (2 s).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/bounded_wait.h"
#include "tests/support/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  const char* server;  // "socket": one local socket; "list": a list of servers
  int signal;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundSignalWait : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string missing = pulsetest::PulseServer::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string why = server_.start();
    ASSERT_TRUE(why.empty()) << why;
    std::ifstream(server_.dir() + "/runtime/pid") >> daemon_;
    ASSERT_GT(daemon_, 0);
  }
  void TearDown() override {
    if (daemon_ > 0) kill(daemon_, SIGCONT);
  }

  pulsetest::PulseServer server_;
  pid_t daemon_ = -1;
};

TEST_P(SoundSignalWait, IsActedOnWithinTheWait) {
  const Case& c = GetParam();
  std::vector<std::string> env = server_.client_env();
  const std::string socket = "unix:" + server_.dir() + "/native";
  if (std::string(c.server) == "list") env.push_back("PULSE_SERVER=" + socket + " " + socket);
  env.push_back("ZINGTAP_SOUND=pulse");
  ASSERT_TRUE(server_.pause());  // there, and silent
  auto z = pulsetest::spawn({ZINGTAP_BINARY, "EEE"}, env, false, false, false, true);
  // Long enough to be waiting for the server's first answer, well short of giving it up.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto sent = Clock::now();
  ASSERT_EQ(kill(z.pid, c.signal), 0);
  int status = bounded::wait_stop(z.pid, "the program sent the signal", std::chrono::seconds(10));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  // Held until the client gave up, it would take the rest of the 2 s; acted on, a few ms.
  EXPECT_LT(took.count(), 1000);
  if (c.signal == SIGTSTP) {
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(daemon_, SIGCONT);
    kill(z.pid, SIGCONT);
    status = pulsetest::wait_for(z.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSignalWait,
    ::testing::Values(Case{"SocketTerm", "socket", SIGTERM}, Case{"SocketHup", "socket", SIGHUP},
                      Case{"SocketStop", "socket", SIGTSTP}, Case{"ListTerm", "list", SIGTERM},
                      Case{"ListStop", "list", SIGTSTP}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
