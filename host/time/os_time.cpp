#include "host/time/os_time.h"

#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "host/time/monotonic.h"
#include "host/time/wake_priority.h"
#include "host/signals/signals.h"

namespace host::sound {
namespace {

class SystemTime : public OsTime {
 public:
  uint64_t now_ns() override { return monotonic_ns(); }
  int wait(int fd, short events, uint64_t deadline) override {
    if (deadline == kNoDeadline) return signals::wait_unacted(fd, events, nullptr);
    const timespec d = to_timespec(deadline);
    if (fd < 0 && exact_.on && arm(d)) {
      const int r = signals::wait_unacted(exact_.timer, POLLIN, nullptr);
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
  void keep_exact_time(bool on) override {
    if (on == exact_.on) return;
    exact_.on = on;
    if (on) {
      if (exact_.timer < 0)
        exact_.timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
      const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      if (slack > 0 && prctl(PR_SET_TIMERSLACK, kExactSlackNs, 0, 0, 0) == 0)
        exact_.slack_before = slack;
      exact_.wake.take();
    } else {
      exact_.wake.give_back();
      if (exact_.slack_before > 0 &&
          prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(exact_.slack_before), 0, 0, 0) != 0) {
        // A slack that cannot be set back stays tight: it only ends sleeps sooner.
      }
      exact_.slack_before = 0;
    }
  }

 private:
  // A timer of its own ends the sleep at its deadline, where poll's timeout would run past it;
  // the timer slack covers every other sleep of the thread meanwhile.
  static constexpr unsigned long kExactSlackNs = 1000;
  struct Exact {
    bool on = false;
    int timer = -1;
    int slack_before = 0;
    WakePriority wake;
    ~Exact() {
      if (timer >= 0) ::close(timer);
    }
  };
  // The timer set to the monotonic deadline; false where none could be had.
  static bool arm(const timespec& deadline) {
    if (exact_.timer < 0) return false;
    // A zero would disarm it; the moment after is as past as that one.
    itimerspec at{{0, 0}, deadline};
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    return timerfd_settime(exact_.timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
  }

  static thread_local Exact exact_;
};

thread_local SystemTime::Exact SystemTime::exact_;

}  // namespace

OsTime& system_time() {
  static SystemTime time;
  return time;
}

}  // namespace host::sound
