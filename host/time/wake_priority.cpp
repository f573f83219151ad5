#include "host/time/wake_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace host::sound {
namespace {

template <class Attr>
bool read_attr(Attr& a) {
  a.size = sizeof a;
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
}

template <class Attr>
bool write_attr(Attr a) {
  a.size = sizeof a;
  return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

}  // namespace

WakePriority::Taken WakePriority::take() {
  if (taken_ != Taken::nothing) return taken_;
  Attr a;
  if (!read_attr(a) || a.policy != SCHED_OTHER) return taken_;
  before_ = a;
  before_.flags = 0;
  if (a.nice <= 0 && take_real_time()) return taken_ = Taken::real_time;
  Attr slice = before_;
  slice.runtime = kSliceNs;
  if (write_attr(slice)) taken_ = Taken::short_slice;
  return taken_;
}

bool WakePriority::take_real_time() {
  if (getrlimit(RLIMIT_RTTIME, &guard_before_) != 0) return false;
  // The soft limit first, so that the thread is never of the real-time policy without a guard;
  // the hard one only once the policy is had, as a process may lower it but not always raise it
  // again. A limit the user set lower stays.
  rlimit guard = guard_before_;
  guard.rlim_cur = std::min(guard.rlim_cur, kGuardSoftUs);
  if (setrlimit(RLIMIT_RTTIME, &guard) != 0) return false;
  Attr rt;
  rt.policy = kPolicy;
  rt.priority = kPriority;
  if (!write_attr(rt)) {
    // Refused (no permission, or a control group without real-time time): as it was.
    give_back_guard();
    return false;
  }
  guard.rlim_max = std::min(guard.rlim_max, kGuardHardUs);
  guard.rlim_cur = std::min(guard.rlim_cur, guard.rlim_max);
  if (setrlimit(RLIMIT_RTTIME, &guard) != 0) {
    // Lowering is always permitted; should it fail, the soft limit still ends a runaway that
    // reaches a wait.
  }
  return true;
}

void WakePriority::give_back_guard() {
  if (setrlimit(RLIMIT_RTTIME, &guard_before_) == 0) return;
  // A hard limit lowered without the right to raise it again stays lowered: it bounds only
  // threads of a real-time policy, and none is left. The soft one goes back as far as it can.
  rlimit now{};
  if (getrlimit(RLIMIT_RTTIME, &now) != 0) return;
  now.rlim_cur = std::min(guard_before_.rlim_cur, now.rlim_max);
  if (setrlimit(RLIMIT_RTTIME, &now) != 0) {
    // Nothing more to try: the soft limit only makes a runaway's SIGXCPU come sooner.
  }
}

void WakePriority::give_back() {
  switch (taken_) {
    case Taken::nothing: return;
    case Taken::short_slice:
      if (!write_attr(before_)) {
        // The short slice stays: it only makes wakes come sooner.
      }
      break;
    case Taken::real_time:
      // Still of the real-time policy if this fails: the guard stays with it.
      if (!write_attr(before_)) return;
      give_back_guard();
      break;
  }
  taken_ = Taken::nothing;
}

}  // namespace host::sound
