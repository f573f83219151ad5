// The system's side of the time seam, asked to keep exact time: its sleeps end on a timer at their
// deadline, never before, a deadline already past at once, and the thread's timer slack is its
// own again afterwards.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdint>

#include "host/time/os_time.h"

namespace {

TEST(TimeSeam, ExactTimeEndsSleepsAtTheirDeadlineAndGivesTheSlackBack) {
  host::sound::OsTime& time = host::sound::system_time();
  const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  time.keep_exact_time(true);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
  time.keep_exact_time(true);  // asked twice: still one to give back
  for (int64_t ahead : {-1000000, 0, 1000, 2000000}) {
    SCOPED_TRACE(ahead);
    const uint64_t deadline = time.now_ns() + static_cast<uint64_t>(ahead);
    EXPECT_EQ(time.wait(-1, 0, deadline), 0);
    EXPECT_GE(time.now_ns(), deadline);
  }
  time.keep_exact_time(false);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
  const uint64_t deadline = time.now_ns() + 1000000;
  EXPECT_EQ(time.wait(-1, 0, deadline), 0);
  EXPECT_GE(time.now_ns(), deadline);
}

}  // namespace
