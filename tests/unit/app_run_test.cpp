// The assembled host: a failure inside the run still gives everything back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>

#include "app/run.h"
#include "pc/regs.h"

namespace {

// The body does nothing. Only its address matters, which the test compares to see whose handler is
// installed after the run.
void custom_handler(int) {}

[[noreturn]] void failing_program(const pc::EntryRegs&) { throw std::runtime_error("a fault chosen for a test"); }

TEST(HostRun, AnExceptionInsideTheRunGivesBackSignalsAndEndsWithAnError) {
  setenv("ZINGTAP_SOUND", "none", 1);
  signal(SIGINT, custom_handler);
  sigset_t before, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  char name[] = "zingtap";
  char message[] = "SOS";
  char* argv[] = {name, message, nullptr};
  int code = app::run(2, argv, &failing_program);
  // The exception has to become exit code 1 within app::run; if it escaped, the checks below would
  // not run.
  EXPECT_EQ(code, 1);
  struct sigaction now{};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, custom_handler);
  sigprocmask(SIG_SETMASK, nullptr, &after);
  // The mask is compared signal by signal with the one taken before, so signals already blocked at
  // the start do no harm.
  for (int sig : {SIGTERM, SIGHUP, SIGTSTP, SIGCONT})
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << strsignal(sig);
  signal(SIGINT, SIG_DFL);
}

}  // namespace
