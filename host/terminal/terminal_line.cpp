#include "host/terminal/terminal_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "host/terminal/terminal_output.h"
#include "host/terminal/terminal_state.h"

namespace host {

PosixTerminalLine::PosixTerminalLine(int fd) : fd_(fd) {}

PosixTerminalLine::~PosixTerminalLine() { raw_input(false); }

bool PosixTerminalLine::in_foreground() { return host::in_foreground(fd_); }

bool PosixTerminalLine::raw_input(bool raw) {
  if (!raw) {
    if (raw_) set_terminal_attributes(fd_, before_);
    raw_ = false;
    return true;
  }
  if (raw_) return true;
  if (tcgetattr(fd_, &before_) != 0) return false;
  termios t = before_;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  raw_ = set_terminal_attributes(fd_, t);
  return raw_;
}

int PosixTerminalLine::waiting() {
  int n = 0;
  return ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
}

ssize_t PosixTerminalLine::read(char* into, size_t most) {
  // VMIN and VTIME 0: a read returns what waits, or nothing, at once.
  for (;;) {
    ssize_t n = ::read(fd_, into, most);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n == 0 ? 0 : -1;
  }
}

ssize_t PosixTerminalLine::write(std::string_view bytes) { return write_now(fd_, bytes); }

// The system checks whether it allows the call before it reads the byte, so a null byte pointer
// fails with EFAULT where it is allowed, and with EIO or EPERM where it is not: nothing is given back.
bool PosixTerminalLine::can_give_back() { return ioctl(fd_, TIOCSTI, nullptr) != 0 && errno == EFAULT; }

bool PosixTerminalLine::give_back(std::string_view bytes) {
  for (char c : bytes)
    if (ioctl(fd_, TIOCSTI, &c) != 0) return false;
  return true;
}

}  // namespace host
