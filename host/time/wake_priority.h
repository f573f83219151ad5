#pragma once
// How promptly the calling thread is woken while it has output due at exact moments (the PC
// speaker's events). On a machine whose every core is busy, a thread of the normal policy is
// woken milliseconds late, however short its slice or low its nice value; one of a real-time
// policy at the lowest priority is woken at once. That policy is taken where the system permits
// it (root, CAP_SYS_NICE or RLIMIT_RTPRIO), guarded by RLIMIT_RTTIME: a thread that runs on
// without sleeping for kGuardSoftUs is sent SIGXCPU, which the program acts on at its next wait
// as on any signal that ends it (the tone off, the terminal given back), and one that never
// waits again is killed at kGuardHardUs, so that it cannot hold a core. A hard limit lowered by
// a process without CAP_SYS_RESOURCE stays lowered: it bounds only threads of a real-time
// policy, and none is left once this is given back. Where the policy is refused, the normal one
// is kept with a short slice, so that a wake at least takes the processor from threads running
// longer ones. Nothing is taken from a thread that is not of the normal policy (the user chose
// another), and no real-time policy for one made nicer than the default.
#include <sched.h>
#include <sys/resource.h>

#include <cstdint>

namespace host::sound {

class WakePriority {
 public:
  enum class Taken { nothing, short_slice, real_time };

  static constexpr int kPolicy = SCHED_RR;  // a runaway of ours shares with its peers
  static constexpr uint32_t kPriority = 1;
  static constexpr uint64_t kSliceNs = 100000;
  static constexpr rlim_t kGuardSoftUs = 200000;
  static constexpr rlim_t kGuardHardUs = 1000000;

  WakePriority() = default;
  WakePriority(const WakePriority&) = delete;
  WakePriority& operator=(const WakePriority&) = delete;
  ~WakePriority() { give_back(); }

  // What is permitted is taken; a second call changes nothing.
  Taken take();
  // The thread's scheduling and the process's RLIMIT_RTTIME as they were before take().
  void give_back();

 private:
  // The scheduler's attributes of a thread, as sched_getattr(2) gives them.
  struct Attr {
    uint32_t size = sizeof(Attr);
    uint32_t policy = 0;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0;
    uint64_t deadline = 0;
    uint64_t period = 0;
    uint32_t util_min = 0;
    uint32_t util_max = 0;
  };
  bool take_real_time();
  void give_back_guard();

  Taken taken_ = Taken::nothing;
  Attr before_{};
  rlimit guard_before_{};
};

}  // namespace host::sound
