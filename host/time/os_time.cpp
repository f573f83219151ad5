#include "host/time/os_time.h"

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
    return signals::wait_unacted(fd, events, &d);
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
