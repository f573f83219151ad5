#include "host/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "host/signals/signals.h"

namespace host {
namespace {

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

ssize_t write_now(int fd, std::string_view bytes) { return write_some(fd, bytes, !is_nonblocking(fd)); }

TerminalOutput::TerminalOutput(int fd, sound::OsTime& time)
    : fd_(fd), time_(time), shared_(!is_nonblocking(fd)) {}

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

void TerminalOutput::drain() {
  while (!pending_.empty()) {
    // 0: a signal was taken (an end asked for has ended the process by now); look again.
    int revents = time_.wait_acting(fd_, POLLOUT, sound::kNoDeadline);
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
      pending_.clear();  // nobody to show it to
      signals::watch_writable(-1, nullptr);
    }
    push();
  }
}

}  // namespace host
