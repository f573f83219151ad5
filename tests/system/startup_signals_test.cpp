// The start-up, before the signal handlers are in place: every signal the program acts on is
// held back from the first instruction of main, so that none ends it there unheard. A library
// preloaded into the built program looks from inside, at its first call into the locale.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ending_signals.h"
#include "tests/support/pulse_server.h"

namespace {

struct Probed {
  int status = 0;
  std::string out, err;
  std::set<int> blocked;
  std::string sigint;  // SIGINT's action then: "default" or "handled"
};

Probed run_probed(const std::string& message, int send = 0) {
  char name[] = "/tmp/zstartXXXXXX";
  const std::filesystem::path dir = mkdtemp(name);
  const std::string file = (dir / "seen").string();
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {
      "LD_PRELOAD=" ZINGTAP_START_UP_PROBE, "ZINGTAP_PROBE_FILE=" + file, "ZINGTAP_SOUND=none",
      // The sanitizer's library must come first; the probe comes before it here.
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  if (send) env.push_back("ZINGTAP_PROBE_SIGNAL=" + std::to_string(send));
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, message}, env, true, true);
  Probed p;
  p.err = pulsetest::read_all(c.err);
  p.out = pulsetest::read_all(c.out);
  p.status = pulsetest::wait_for(c.pid);
  std::ifstream in(file);
  std::string numbers;
  std::getline(in, numbers);
  std::getline(in, p.sigint);
  std::istringstream words(numbers);
  for (int sig; words >> sig;) p.blocked.insert(sig);
  std::filesystem::remove_all(dir);
  return p;
}

TEST(StartUp, EverySignalTheProgramActsOnIsBlockedBeforeItsHandlersAreInPlace) {
  const Probed p = run_probed("E");
  ASSERT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.err;
  ASSERT_EQ(p.sigint, "default") << "the probe did not look before the handlers were installed";
  // Those it ends on, stops or goes on for, and those it ignores; the faults cannot be held.
  std::vector<int> acted_on = {SIGINT, SIGPIPE, SIGXFSZ, SIGTSTP, SIGCONT};
  for (const signaltest::EndingSignal& e : signaltest::ending_signals())
    if (!e.fault) acted_on.push_back(e.number);
  std::string open;
  for (int sig : acted_on)
    if (p.blocked.count(sig) == 0) open += signaltest::signal_name(sig) + " ";
  EXPECT_EQ(open, "") << "not blocked";
}

TEST(StartUp, SignalsThatArriveBeforeTheHandlersAreActedOnAsLaterOnes) {
  // Ctrl-C is ignored, as it is later; a SIGTERM ends the program through its handler, as the
  // signal would; the echo of E is a CR LF, a dot, a blank and a CR LF.
  const std::string echo = "\r\n\xF9 \r\n";
  Probed p = run_probed("E", SIGINT);
  EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status;
  EXPECT_EQ(p.out, echo);
  p = run_probed("E", SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << "status " << p.status;
}

}  // namespace
