#include "host/terminal/terminal_state.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace host {

bool in_foreground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

bool set_terminal_attributes(int fd, const termios& t) {
  // Between the test and the change the shell may take the terminal (a wrapper in the same job
  // stopped by Ctrl-Z): SIGTTOU then must not stop the process, or the continue that fg sends
  // is spent on that stop and the program stops again for good. Blocked, it is not sent.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  bool done = false;
  if (in_foreground(fd)) {
    int r;
    // Interrupted: again; anything else means the terminal is gone, with nothing left to set.
    while ((r = tcsetattr(fd, TCSANOW, &t)) != 0 && errno == EINTR) {
    }
    done = r == 0;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done;
}

TerminalState::TerminalState(int fd) : fd_(fd) {
  if (fd_ >= 0 && tcgetattr(fd_, &saved_) == 0) have_saved_ = true;
}

TerminalState::~TerminalState() { give_back(); }

void TerminalState::apply(Mode mode) {
  if (!have_saved_) return;
  if (mode == Mode::user) {
    // In the background the shell has the terminal and has set it as it wants it.
    if (changed_) set_terminal_attributes(fd_, saved_);
    changed_ = false;
    on_fault_.reset();
    return;
  }
  termios t = saved_;
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  t.c_lflag |= NOFLSH;
  if (mode == Mode::key) {
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  if (set_terminal_attributes(fd_, t)) {
    changed_ = true;
    if (!on_fault_) on_fault_.emplace(&TerminalState::put_back_on_fault, this);
  }
}

void TerminalState::put_back_on_fault(const void* self) {
  const TerminalState& s = *static_cast<const TerminalState*>(self);
  // In a handler, with SIGTTOU blocked: both calls are safe there.
  if (in_foreground(s.fd_)) tcsetattr(s.fd_, TCSANOW, &s.saved_);
}

void TerminalState::set_mode(Mode mode) {
  mode_ = mode;
  apply(mode);
}

void TerminalState::give_back() { apply(Mode::user); }

void TerminalState::take_up() { apply(mode_); }

}  // namespace host
