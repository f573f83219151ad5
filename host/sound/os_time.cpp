/*
 * Implements OsTime on the monotonic clock and the waits of host/signals, translating kNoDeadline
 * into the null pointer they take for no deadline.
 */
#include "host/sound/os_time.h"

#include "host/monotonic.h"
#include "host/signals.h"

namespace host::sound {
namespace {

class SystemTime : public OsTime {
 public:
  uint64_t now_ns() override { return monotonic_ns(); }
  int wait(int fd, short events, uint64_t deadline) override {
    if (fd >= 0) {
      pollfd p{fd, events, 0};
      // This wait leaves a signal that arrives unacted on, so check() has to follow it. An
      // interrupted wait then returns 0, just as a time-out does.
      const int r = wait_unacted(&p, 1, deadline);
      signals::check();
      return r > 0 ? p.revents : 0;
    }
    // A sleep: the waits of host/signals also see to output a terminal would not take yet.
    if (deadline == kNoDeadline) return signals::wait(-1, 0, nullptr);
    const timespec d = to_timespec(deadline);
    return signals::wait(-1, 0, &d);
  }
  int wait_unacted(pollfd* fds, nfds_t count, uint64_t deadline) override {
    if (deadline == kNoDeadline) return signals::poll_unacted(fds, count, nullptr);
    const timespec d = to_timespec(deadline);
    return signals::poll_unacted(fds, count, &d);
  }
  void check() override { signals::check(); }
};

}  // namespace

OsTime& system_time() {
  static SystemTime time;
  return time;
}

}  // namespace host::sound
