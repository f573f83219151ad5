// Signals in the process itself: what is ignored while the program runs and given back after,
// and the hooks run in the normal flow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "host/signals.h"

namespace {

void custom_handler(int) {}

sighandler_t disposition(int sig) {
  struct sigaction now{};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(Signals, CtrlCAndBrokenPipesAreIgnoredWhileInstalledAndGivenBackAfter) {
  signal(SIGINT, custom_handler);
  signal(SIGPIPE, SIG_DFL);
  host::signals::install({});
  EXPECT_EQ(disposition(SIGINT), SIG_IGN);
  EXPECT_EQ(disposition(SIGPIPE), SIG_IGN);
  raise(SIGINT);  // would end the test if it were not ignored
  host::signals::check();
  host::signals::restore();
  EXPECT_EQ(disposition(SIGINT), custom_handler);
  EXPECT_EQ(disposition(SIGPIPE), SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

TEST(Signals, ContinueRunsTheResumeHookInTheNormalFlow) {
  int resumed = 0;
  host::signals::install({nullptr, nullptr, [&] { ++resumed; }});
  raise(SIGCONT);
  EXPECT_EQ(resumed, 0);  // held back until the program looks
  host::signals::check();
  EXPECT_EQ(resumed, 1);
  host::signals::check();
  EXPECT_EQ(resumed, 1);
  raise(SIGCONT);
  timespec soon{};
  clock_gettime(CLOCK_MONOTONIC, &soon);
  EXPECT_EQ(host::signals::wait(-1, 0, &soon), 0);
  EXPECT_EQ(resumed, 2);
  host::signals::restore();
}

TEST(Signals, AHangUpIgnoredByTheCallerStaysIgnored) {
  signal(SIGHUP, SIG_IGN);  // as under nohup
  int restored = 0;
  host::signals::install({[&] { ++restored; }, nullptr, nullptr});
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
  raise(SIGHUP);
  host::signals::check();
  EXPECT_EQ(restored, 0);
  host::signals::restore();
  signal(SIGHUP, SIG_DFL);
}

TEST(Signals, WaitSleepsUntilTheDeadlineOrUntilTheDescriptorIsReady) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  host::signals::install({});
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += 20000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  EXPECT_EQ(host::signals::wait(fds[0], POLLIN, &deadline), 0);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_TRUE(now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec));
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_EQ(host::signals::wait(fds[0], POLLIN, nullptr) & POLLIN, POLLIN);
  host::signals::restore();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
