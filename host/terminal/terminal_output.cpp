#include "host/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/time/monotonic.h"
#include "host/signals/signals.h"

namespace host {
namespace {

constexpr unsigned kLeftBehindSeconds = 60;

// Closes every descriptor from 3 on but a and b.
void close_others(int a, int b) {
  int low = std::min(a, b), high = std::max(a, b);
  auto close_from_to = [](unsigned first, unsigned last) {
    first = std::max(first, 3u);
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
  };
  if (low > 3) close_from_to(3, static_cast<unsigned>(low) - 1);
  close_from_to(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1);
  close_from_to(static_cast<unsigned>(high) + 1, ~0U);
}

bool is_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// n bytes went out, 0 for none now, -1 when the terminal is gone (hung up, closed).
ssize_t write_some(int fd, std::string_view bytes, bool shared) {
  int flags = -1;
  if (shared) {
    flags = fcntl(fd, F_GETFL);
    if (flags != -1 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    else flags = -1;
  }
  ssize_t n;
  while ((n = ::write(fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  int err = errno;
  if (flags != -1) fcntl(fd, F_SETFL, flags);
  if (n >= 0) return n;
  return err == EAGAIN || err == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

int open_own_terminal(int fd) {
  char name[PATH_MAX];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  int own = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (own < 0) return -1;
  struct stat a{}, b{};
  // The name may since stand for another device (a pty given up and taken again).
  if (fstat(own, &a) != 0 || fstat(fd, &b) != 0 || !S_ISCHR(a.st_mode) || a.st_rdev != b.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

bool write_to_terminal_before(int fd, std::string_view bytes, const timespec& deadline) {
  bool shared = !is_nonblocking(fd);
  while (!bytes.empty()) {
    ssize_t n = write_some(fd, bytes, shared);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    if (bytes.empty()) break;
    int revents = signals::wait(fd, POLLOUT, &deadline);
    if (revents == 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

TerminalOutput::TerminalOutput(int fd) : fd_(fd), shared_(!is_nonblocking(fd)) {}

TerminalOutput::~TerminalOutput() {
  if (!pending_.empty()) signals::watch_writable(-1, nullptr);
}

void TerminalOutput::write(std::string_view bytes) {
  if (bytes.empty()) return;
  bool was_pending = !pending_.empty();
  pending_.append(bytes);
  // Behind what is already waiting, in order; the watch sends it.
  if (!was_pending) push();
}

void TerminalOutput::push() {
  while (!pending_.empty()) {
    ssize_t n = write_some(fd_, pending_, shared_);
    if (n < 0) {
      pending_.clear();  // nobody is there to show it to
      break;
    }
    if (n == 0) {
      signals::watch_writable(fd_, [this] { push(); });
      return;
    }
    pending_.erase(0, static_cast<size_t>(n));
  }
  signals::watch_writable(-1, nullptr);
}

bool TerminalOutput::drain(int stall_ms) {
  while (!pending_.empty()) {
    size_t before = pending_.size();
    timespec deadline = to_timespec(monotonic_ns() + static_cast<uint64_t>(stall_ms) * 1000000);
    while (pending_.size() == before) {
      int revents = signals::wait(fd_, POLLOUT, &deadline);
      if (revents & (POLLERR | POLLHUP | POLLNVAL)) pending_.clear();  // nobody to show it to
      if (revents == 0) leave_behind();
      if (revents == 0 || pending_.empty()) {
        signals::watch_writable(-1, nullptr);
        return pending_.empty() && revents != 0;
      }
      push();
    }
  }
  return true;
}

void TerminalOutput::leave_behind() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    pending_.clear();
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Nothing else of the program's is held open by it: a sound server sees its client go.
    close_others(fd_, ready[1]);
    // Our own session: no job control stops its write and no hang-up of the shell's session
    // reaches it; the alarm ends it if the terminal never goes on.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    alarm(kLeftBehindSeconds);
    if (!shared_) {
      int flags = fcntl(fd_, F_GETFL);
      if (flags != -1) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    close(ready[1]);  // the program may end now: this process is about to wait in the write
    const char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(ready[1]);
  if (pid > 0) {
    // A moment at most: the shell's prompt must queue behind this write, not before it.
    pollfd p{ready[0], POLLIN, 0};
    while (poll(&p, 1, 100) < 0 && errno == EINTR) {
    }
  }
  close(ready[0]);
  pending_.clear();
}

}  // namespace host
