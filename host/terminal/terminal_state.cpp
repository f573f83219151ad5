#include "host/terminal/terminal_state.h"

#include <unistd.h>

#include <cerrno>

namespace host {
namespace {

// tcsetattr may be interrupted; anything else means the terminal is gone and there is nothing
// left to set.
void set_attributes(int fd, const termios& t) {
  while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool in_foreground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

TerminalState::TerminalState(int fd) : fd_(fd) {
  if (fd_ >= 0 && tcgetattr(fd_, &saved_) == 0) have_saved_ = true;
}

TerminalState::~TerminalState() { give_back(); }

void TerminalState::apply(Mode mode) {
  if (!have_saved_) return;
  if (mode == Mode::user) {
    if (changed_) set_attributes(fd_, saved_);
    changed_ = false;
    return;
  }
  if (!in_foreground(fd_)) return;
  termios t = saved_;
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  t.c_lflag |= NOFLSH;
  if (mode == Mode::key) {
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  set_attributes(fd_, t);
  changed_ = true;
}

void TerminalState::set_mode(Mode mode) {
  mode_ = mode;
  apply(mode);
}

void TerminalState::give_back() { apply(Mode::user); }

void TerminalState::take_up() { apply(mode_); }

}  // namespace host
