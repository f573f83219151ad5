#pragma once
// The one place where the host (the keeper, every sound back-end, the PC-speaker writer and the
// terminal's side) meets the OS's time: the monotonic clock and the waits. Each wait lets in the
// signals the program acts on and ends when one comes, so that a stop or an end is taken within
// the wait's caller's loop rather than after a sleep. Tests put a clock of their own here, so
// that timing is checked without sleeping.
#include <poll.h>

#include <cstdint>
#include <limits>

namespace host::sound {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

// What wait() gives when a signal came in.
constexpr int kInterrupted = -1;

class OsTime {
 public:
  virtual ~OsTime() = default;
  virtual uint64_t now_ns() = 0;
  // Sleeps until fd (-1: none) is ready for events, the monotonic deadline, or a signal. Returns
  // poll's revents for fd, 0 at the deadline, kInterrupted for a signal, which is not acted on
  // here: the caller returns with its state as it was, and the keeper acts on the stop, the
  // continue or the end at the top of its loop (check()). A signal let in by an earlier wait and
  // not yet acted on does not end the next one.
  virtual int wait(int fd, short events, uint64_t deadline_ns) = 0;
  // The same for a wait inside a library's own loop. Returns what ppoll returns (-1 with EINTR
  // for a signal).
  virtual int wait_unacted(pollfd* fds, nfds_t count, uint64_t deadline_ns) = 0;
  // Acts on any signal that has come in, without sleeping: the hooks run here, and a fatal
  // signal ends the process.
  virtual void check() = 0;
  // From on until off, the calling thread's sleeps with nothing to watch end within a microsecond
  // of their deadlines (for output heard at its moment, the PC speaker's events), and its wakes
  // go ahead of other work where the system permits (wake_priority.h). Otherwise they may end a
  // little late, as poll's own timeout does: by a thousandth of the sleep, or the thread's timer
  // slack (50 us by default), whichever is more, and later still on a busy machine.
  virtual void keep_exact_time(bool on) { (void)on; }

  // wait() for a caller no hook can reach in the middle of (the terminal's waits, the program's
  // wait for a key): a signal that ends it is acted on here, and it returns 0 then, as at the
  // deadline, so the caller looks again. One let in before and not yet acted on is acted on
  // first, since it would not end the wait.
  int wait_acting(int fd, short events, uint64_t deadline_ns) {
    check();
    const int r = wait(fd, events, deadline_ns);
    if (r != kInterrupted) return r;
    check();
    return 0;
  }
};

// The monotonic clock and the signal-aware waits of host/signals.
OsTime& system_time();

}  // namespace host::sound
