// The system's side of the time seam, asked to keep exact time: its sleeps end on a timer at their
// deadline, never before, a deadline already past at once, and the thread's timer slack and
// scheduling are its own again afterwards. How the thread's wakes are put ahead of other work
// (wake_priority) is tried in a child for each set of permissions, since capabilities and limits
// are the process's.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>

#include "host/time/os_time.h"
#include "host/time/wake_priority.h"
#include "tests/support/bounded_wait.h"

namespace {

using host::sound::WakePriority;
using Taken = WakePriority::Taken;

struct Sched {
  uint32_t policy = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0;
  bool operator==(const Sched&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Sched& s) {
  return o << "{policy " << s.policy << ", nice " << s.nice << ", priority " << s.priority
           << ", runtime " << s.runtime << "}";
}

Sched sched_now() {
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t util_min, util_max;
  } a{};
  a.size = sizeof a;
  EXPECT_EQ(syscall(SYS_sched_getattr, 0, &a, sizeof a, 0), 0);
  return {a.policy, a.nice, a.priority, a.runtime};
}

struct Limit {
  rlim_t soft, hard;
  bool operator==(const Limit&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Limit& l) { return o << "{" << l.soft << ", " << l.hard << "}"; }

Limit rttime_now() {
  rlimit r{};
  EXPECT_EQ(getrlimit(RLIMIT_RTTIME, &r), 0);
  return {r.rlim_cur, r.rlim_max};
}

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit r{soft, hard};
  return setrlimit(resource, &r) == 0;
}

bool has_capability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 && (data[cap / 32].effective >> (cap % 32) & 1u);
}

// Out of the effective set, as a process that was never given them.
bool drop_capabilities(std::initializer_list<int> caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : caps) data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs body in a child; its failures are reported there and fail the test here. Exit 77: the
// child could not arrange the case (this process lacks a permission it needs), which is skipped.
bool in_child(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const int status = bounded::wait_exit(pid, "the child");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return true;
}

TEST(TimeSeam, ExactTimeEndsSleepsAtTheirDeadlineAndGivesTheThreadBack) {
  host::sound::OsTime& time = host::sound::system_time();
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  const Sched sched = sched_now();
  const Limit guard = rttime_now();
  time.keep_exact_time(true);
  // A thread of a real-time policy has no slack at all.
  EXPECT_LE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
  EXPECT_NE(sched_now(), sched) << "nothing was taken";
  // Only where the process may raise it again is the guard's hard limit given back.
  const bool lowered = sched_now().policy == SCHED_RR && !has_capability(CAP_SYS_RESOURCE);
  const Limit after = lowered ? Limit{std::min(guard.soft, WakePriority::kGuardHardUs),
                                      std::min(guard.hard, WakePriority::kGuardHardUs)}
                              : guard;
  time.keep_exact_time(true);  // asked twice: still one to give back
  for (int64_t ahead : {-1000000, 0, 1000, 2000000}) {
    SCOPED_TRACE(ahead);
    const uint64_t deadline = time.now_ns() + static_cast<uint64_t>(ahead);
    EXPECT_EQ(time.wait(-1, 0, deadline), 0);
    EXPECT_GE(time.now_ns(), deadline);
  }
  time.keep_exact_time(false);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slack);
  EXPECT_EQ(sched_now(), sched);
  EXPECT_EQ(rttime_now(), after);
  const uint64_t deadline = time.now_ns() + 1000000;
  EXPECT_EQ(time.wait(-1, 0, deadline), 0);
  EXPECT_GE(time.now_ns(), deadline);
}

// What is taken, by what the process may do, and that giving back leaves the thread and the
// limit as they were (but for a hard limit the process may not raise again).
TEST(WakePriority, TakesWhatIsPermittedGuardedAndGivesItBack) {
  constexpr rlim_t kInf = RLIM_INFINITY;
  constexpr Limit kGuard{WakePriority::kGuardSoftUs, WakePriority::kGuardHardUs};
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // false: this process may not arrange it
    Taken taken;
    Limit guard;  // RLIMIT_RTTIME while taken
    Limit after;  // and given back
  } cases[] = {
      {"CAP_SYS_NICE and CAP_SYS_RESOURCE: the real-time policy, guarded, all given back",
       [] {
         return has_capability(CAP_SYS_NICE) && has_capability(CAP_SYS_RESOURCE) &&
                set_limit(RLIMIT_RTTIME, kInf, kInf);
       },
       Taken::real_time, kGuard, {kInf, kInf}},
      {"CAP_SYS_NICE alone: the same, but the hard limit, which it may not raise, stays lowered",
       [] {
         return has_capability(CAP_SYS_NICE) && set_limit(RLIMIT_RTTIME, kInf, kInf) &&
                drop_capabilities({CAP_SYS_RESOURCE});
       },
       Taken::real_time, kGuard, {kGuard.hard, kGuard.hard}},
      {"RLIMIT_RTPRIO alone: the same",
       [] {
         return set_limit(RLIMIT_RTTIME, kInf, kInf) && set_limit(RLIMIT_RTPRIO, 1, 1) &&
                drop_capabilities({CAP_SYS_NICE, CAP_SYS_RESOURCE});
       },
       Taken::real_time, kGuard, {kGuard.hard, kGuard.hard}},
      {"a limit of the user's lower than the guard stays",
       [] { return has_capability(CAP_SYS_NICE) && set_limit(RLIMIT_RTTIME, 50000, 80000); },
       Taken::real_time, {50000, 80000},
       {50000, 80000}},
      {"refused: a short slice, and the guard given back at once",
       [] {
         return set_limit(RLIMIT_RTTIME, 300000, kInf) && set_limit(RLIMIT_RTPRIO, 0, 0) &&
                drop_capabilities({CAP_SYS_NICE});
       },
       Taken::short_slice, {300000, kInf}, {300000, kInf}},
      {"made nicer than the default: a short slice only", [] { return setpriority(PRIO_PROCESS, 0, 5) == 0; },
       Taken::short_slice, rttime_now(), rttime_now()},
      {"already of a real-time policy: left as it is",
       [] {
         sched_param p{};
         p.sched_priority = 3;
         return sched_setscheduler(0, SCHED_FIFO, &p) == 0;
       },
       Taken::nothing, rttime_now(), rttime_now()},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool arranged = in_child([&c] {
      if (!c.arrange()) _exit(77);
      const Sched before = sched_now();
      {
        WakePriority wake;
        EXPECT_EQ(wake.take(), c.taken);
        EXPECT_EQ(wake.take(), c.taken) << "asked twice";
        const Sched now = sched_now();
        switch (c.taken) {
          case Taken::real_time:
            EXPECT_EQ(now.policy, static_cast<uint32_t>(SCHED_RR));
            EXPECT_EQ(now.priority, WakePriority::kPriority);
            break;
          case Taken::short_slice:
            EXPECT_EQ(now.policy, static_cast<uint32_t>(SCHED_OTHER));
            EXPECT_EQ(now.runtime, WakePriority::kSliceNs);
            break;
          case Taken::nothing: EXPECT_EQ(now, before); break;
        }
        EXPECT_EQ(rttime_now(), c.guard);
        wake.give_back();
        EXPECT_EQ(sched_now(), before);
        EXPECT_EQ(rttime_now(), c.after);
        EXPECT_EQ(wake.take(), c.taken) << "taken again after a stop";
      }
      EXPECT_EQ(sched_now(), before) << "given back when it goes";
    });
    if (arranged) ++ran;
    else std::cout << "skipped (this process may not arrange it): " << c.what << "\n";
  }
  if (ran == 0) GTEST_SKIP() << "no case could be arranged here";
}

}  // namespace
