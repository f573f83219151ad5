// TODO(host helper): the real signal handling.
#include <poll.h>

#include "host/signals.h"

namespace host::signals {
void install(Hooks) {}
void restore() {}
int wait(int fd, short events, const timespec* deadline) {
  pollfd p{fd, events, 0};
  int ms = -1;
  if (deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 4.9 s to 5.1 s is 1000 - 800 = 200 ms.
    long long d = (deadline->tv_sec - now.tv_sec) * 1000LL + (deadline->tv_nsec - now.tv_nsec) / 1000000;
    // A passed deadline must become 0, since poll takes a negative time-out as no limit.
    ms = d < 0 ? 0 : static_cast<int>(d);
  }
  int n = poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, ms);
  return n > 0 ? p.revents : 0;
}
void check() {}
}  // namespace host::signals
