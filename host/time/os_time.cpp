#include "host/time/os_time.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include "host/time/monotonic.h"
#include "host/signals/signals.h"

namespace host::sound {
namespace {

class SystemTime : public OsTime {
 public:
  ~SystemTime() override {
    if (timer_ >= 0) ::close(timer_);
  }
  uint64_t now_ns() override { return monotonic_ns(); }
  int wait(int fd, short events, uint64_t deadline) override {
    if (deadline == kNoDeadline) return signals::wait_unacted(fd, events, nullptr);
    const timespec d = to_timespec(deadline);
    // A sleep with nothing to watch ends at its deadline itself: poll's own timeout may run
    // past it by a thousandth of its length, or the thread's timer slack, whichever is more.
    if (fd < 0 && arm(d)) {
      const int r = signals::wait_unacted(timer_, POLLIN, nullptr);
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
  // A timer at the monotonic deadline, once more; false where none can be had.
  bool arm(const timespec& deadline) {
    if (timer_ < 0) timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer_ < 0) return false;
    // A deadline already past counts as now, so the timer never stays unarmed.
    itimerspec at{{0, 0}, deadline};
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    return timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
  }

  int timer_ = -1;
};

}  // namespace

OsTime& system_time() {
  static SystemTime time;
  return time;
}

}  // namespace host::sound
