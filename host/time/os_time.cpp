#include "host/time/os_time.h"

#include "host/time/monotonic.h"
#include "host/signals/signals.h"

namespace host::sound {
namespace {

class SystemTime : public OsTime {
 public:
  uint64_t now_ns() override { return monotonic_ns(); }
  int wait(int fd, short events, uint64_t deadline) override {
    // With an fd, one round: the hooks of a signal taken may have read what the caller waits for.
    const auto wait = fd >= 0 ? signals::wait_once : signals::wait;
    if (deadline == kNoDeadline) return wait(fd, events, nullptr);
    const timespec d = to_timespec(deadline);
    return wait(fd, events, &d);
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
