#pragma once
// The one place where the real-time side (the keeper and every sound back-end) meets the OS's
// time: the monotonic clock and the waits. Each wait lets in the signals the program acts on, so
// that a stop or an end is taken within the wait rather than after it. Tests put a clock of their
// own here, so that timing is checked without sleeping.
#include <poll.h>

#include <cstdint>
#include <limits>

namespace host::sound {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

class OsTime {
 public:
  virtual ~OsTime() = default;
  virtual uint64_t now_ns() = 0;
  // Sleeps until fd (-1: none) is ready for events or the monotonic deadline is reached. Signals
  // that arrive are acted on before it returns (a fatal one ends the process), so the caller must
  // be able to take the hooks' calls into the sound back-end here. Returns poll's revents for fd,
  // or 0 on time-out; with an fd, also 0 once a signal has been acted on, since the hooks' calls
  // may have read what the caller waits for: the caller looks again.
  virtual int wait(int fd, short events, uint64_t deadline_ns) = 0;
  // The same for a wait inside a library's own loop, which must not be entered again from here:
  // signals end the sleep but are left for check(). Returns what ppoll returns (-1 with EINTR for
  // a signal).
  virtual int wait_unacted(pollfd* fds, nfds_t count, uint64_t deadline_ns) = 0;
  // Acts on any signal that is pending, without sleeping.
  virtual void check() = 0;
};

// The monotonic clock and the signal-aware waits of host/signals.
OsTime& system_time();

}  // namespace host::sound
