// Signals in the process itself: what is ignored while the program runs and given back after,
// and the hooks run in the normal flow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/signals/last_resort.h"
#include "host/signals/signals.h"
#include "tests/support/bounded_wait.h"

namespace {

// A child here runs for a moment: one that takes longer has hung.
constexpr std::chrono::seconds kChildBound{10};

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

// The sound side's wait: a signal ends it, and is acted on only at the next check, where the
// caller's loop is out of every device call, or at the next wait that acts. It ends the wait
// once: let in already, it does not end the next one, which sleeps to its deadline.
TEST(Signals, ASignalEndsAnUnactedWaitAndWaitsForTheCheck) {
  int resumed = 0;
  host::signals::install({nullptr, nullptr, [&] { ++resumed; }});
  timespec far{};
  clock_gettime(CLOCK_MONOTONIC, &far);
  far.tv_sec += 10;
  raise(SIGCONT);  // pending until a wait lets it in
  EXPECT_EQ(host::signals::wait_unacted(-1, 0, &far), -1);
  EXPECT_EQ(resumed, 0);
  timespec soon{};
  clock_gettime(CLOCK_MONOTONIC, &soon);
  soon.tv_nsec += 20000000;
  if (soon.tv_nsec >= 1000000000) {
    soon.tv_sec += 1;
    soon.tv_nsec -= 1000000000;
  }
  EXPECT_EQ(host::signals::wait_unacted(-1, 0, &soon), 0);
  EXPECT_EQ(resumed, 0);
  // A wait that acts takes it first, rather than sleeping with it unacted.
  EXPECT_EQ(host::signals::wait(-1, 0, &soon), 0);
  EXPECT_EQ(resumed, 1);
  host::signals::check();
  EXPECT_EQ(resumed, 1);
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

// In a child: the signal, let in at the next check, runs every give-back hook in the normal flow
// (the program's, then the registered ones, newest first) and then ends the child as it would.
TEST(Signals, EverySignalThatEndsTheProcessGivesBackFirstThenEndsItAsTheSignalWould) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
                  SIGIO, SIGPWR, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_TRUE(host::signals::ends_the_process(sig));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      auto say = [&](char c) { (void)!write(fds[1], &c, 1); };
      host::signals::install({[&] { say('p'); }, nullptr, nullptr});
      host::signals::Registration older({[&] { say('o'); }, nullptr, nullptr});
      host::signals::Registration newer({[&] { say('n'); }, nullptr, nullptr});
      raise(sig);
      say('-');  // blocked until the program looks
      host::signals::check();
      _exit(0);
    }
    close(fds[1]);
    const std::string said = bounded::read_to_end(fds[0], "what the child said", kChildBound);
    const int status = bounded::wait_exit(child, "the child sent itself the signal", kChildBound);
    EXPECT_EQ(said, "-pno");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  // What stops, continues or only reports is not taken for an end.
  for (int sig : {SIGTSTP, SIGCONT, SIGCHLD, SIGWINCH, SIGINT, SIGPIPE, SIGSEGV})
    EXPECT_FALSE(host::signals::ends_the_process(sig)) << strsignal(sig);
}

TEST(Signals, AFileBeyondItsSizeLimitIsAFailedWriteNotTheEnd) {
  signal(SIGXFSZ, SIG_DFL);
  host::signals::install({});
  EXPECT_EQ(disposition(SIGXFSZ), SIG_IGN);
  host::signals::restore();
  EXPECT_EQ(disposition(SIGXFSZ), SIG_DFL);
}

TEST(Signals, AWaitWritesPendingOutputAsSoonAsTheDescriptorTakesIt) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  host::signals::install({});
  // Fill the pipe, so that it takes nothing until the reader has read.
  char block[4096] = {};
  while (write(fds[1], block, sizeof block) > 0) {
  }
  int calls = 0;
  host::signals::watch_writable(fds[1], [&] {
    ++calls;
    host::signals::watch_writable(-1, nullptr);
  });
  timespec soon{};
  clock_gettime(CLOCK_MONOTONIC, &soon);
  soon.tv_nsec += 10000000;
  if (soon.tv_nsec >= 1000000000) {
    soon.tv_sec += 1;
    soon.tv_nsec -= 1000000000;
  }
  EXPECT_EQ(host::signals::wait(-1, 0, &soon), 0);
  EXPECT_EQ(calls, 0);
  while (read(fds[0], block, sizeof block) > 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &soon);
  soon.tv_sec += 5;
  // The wait goes on to its deadline after the output is taken; the reader's end is the event.
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_EQ(host::signals::wait(fds[0], POLLIN, &soon) & POLLIN, POLLIN);
  EXPECT_EQ(calls, 1);
  host::signals::restore();
  close(fds[0]);
  close(fds[1]);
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

namespace {

int g_said = -1;  // where the actions below say they ran

void say_a(const void*) { (void)!write(g_said, "a", 1); }
void say_b(const void* context) { (void)!write(g_said, static_cast<const char*>(context), 1); }

}  // namespace

// A fault, real or sent, runs every action held (once each) in the handler,
// and the process then ends of that very signal, by the handler it had before.
TEST(LastResort, EveryFaultRunsTheActionsAndEndsTheProcessAsTheFaultWould) {
  struct Case {
    const char* what;
    int sig;
    void (*die)();
  } cases[] = {
      {"a bad access", SIGSEGV,
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"an invalid instruction", SIGILL, [] { __builtin_trap(); }},
      {"an abort", SIGABRT, [] { abort(); }},
      {"a bad access, sent", SIGSEGV, [] { kill(getpid(), SIGSEGV); }},
      {"a breakpoint, sent", SIGTRAP, [] { raise(SIGTRAP); }},
      {"a refused system call, sent", SIGSYS, [] { raise(SIGSYS); }},
      {"a bus error, sent", SIGBUS, [] { raise(SIGBUS); }},
      {"an arithmetic fault, sent", SIGFPE, [] { raise(SIGFPE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      g_said = fds[1];
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // As the process had them, with no sanitizer's report between.
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) signal(sig, SIG_DFL);
      static const char kB[] = "b";
      host::signals::LastResort a(&say_a, nullptr);
      {
        host::signals::LastResort gone(&say_b, "x");  // let go of before the fault: not run
      }
      host::signals::LastResort b(&say_b, kB);
      host::signals::LastWrite last(fds[1]);
      last.set("first");
      last.set("-w-");
      c.die();
      _exit(0);  // not reached
    }
    close(fds[1]);
    const std::string said = bounded::read_to_end(fds[0], "what the child said", kChildBound);
    const int status = bounded::wait_exit(child, "the child faulted", kChildBound);
    close(fds[0]);
    // Each once, in no order that matters: none depends on another.
    std::string sorted = said;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "--abw") << said;
    EXPECT_NE(said.find("-w-"), std::string::npos) << said;  // in one write
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
  }
}

TEST(LastResort, TheHandlerBeforeIsBackWhenNoneIsHeld) {
  signal(SIGBUS, custom_handler);
  {
    host::signals::LastResort a(&say_a, nullptr);
    EXPECT_NE(disposition(SIGBUS), custom_handler);
    host::signals::LastResort b(&say_a, nullptr);
  }
  EXPECT_EQ(disposition(SIGBUS), custom_handler);
  signal(SIGBUS, SIG_DFL);
}
