#include "host/time/os_time.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include "host/time/monotonic.h"
#include "host/signals/signals.h"

namespace host::sound {
namespace {

class SystemTime : public OsTime {
 public:
  uint64_t now_ns() override { return monotonic_ns(); }
  int wait(int fd, short events, uint64_t deadline) override {
    if (deadline == kNoDeadline) return signals::wait_unacted(fd, events, nullptr);
    const timespec d = to_timespec(deadline);
    // A sleep with nothing to watch ends at its deadline itself: poll's own timeout may run
    // past it by a thousandth of its length, or the thread's timer slack, whichever is more.
    if (fd < 0 && arm(d)) {
      const int r = signals::wait_unacted(timer_.fd, POLLIN, nullptr);
      return r == kInterrupted ? r : 0;
    }
    return signals::wait_unacted(fd, events, &d);
  }
  int wait_unacted(pollfd* fds, nfds_t count, uint64_t deadline) override {
    if (deadline == kNoDeadline) return signals::poll_unacted(fds, count, nullptr);
    const timespec d = to_timespec(deadline);
    return signals::poll_unacted(fds, count, &d);
  }
  void check() override { signals::check(); }

 private:
  // One timer for each thread that waits here, set anew for each sleep.
  struct Timer {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    ~Timer() {
      if (fd >= 0) ::close(fd);
    }
  };
  // The timer set to the monotonic deadline; false where none can be had.
  static bool arm(const timespec& deadline) {
    if (timer_.fd < 0) return false;
    // A zero would disarm it; the moment after is as past as that one.
    itimerspec at{{0, 0}, deadline};
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    return timerfd_settime(timer_.fd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
  }

  static thread_local Timer timer_;
};

thread_local SystemTime::Timer SystemTime::timer_;

}  // namespace

OsTime& system_time() {
  static SystemTime time;
  return time;
}

}  // namespace host::sound
