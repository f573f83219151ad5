#include "host/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/signals.h"

namespace host {
namespace {
constexpr uint8_t kCarriageReturn = 13;
}

void TerminalKeyboard::flush() {
  if (!terminal_ || !terminal_->is_terminal()) return;
  tcflush(terminal_->fd(), TCIFLUSH);  // fails only on a terminal that is gone: nothing to drop
}

uint8_t TerminalKeyboard::wait_key() {
  if (before_wait_) before_wait_();
  if (!terminal_ || !terminal_->is_terminal()) return kCarriageReturn;
  TerminalState::Mode before = terminal_->mode();
  terminal_->set_mode(TerminalState::Mode::key);
  uint8_t key = kCarriageReturn;
  for (;;) {
    int revents = signals::wait(terminal_->fd(), POLLIN, nullptr);
    if (revents & POLLNVAL) break;
    unsigned char byte;
    ssize_t n = ::read(terminal_->fd(), &byte, 1);
    if (n == 1) {
      key = byte;
      break;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;  // end of input or a hung-up terminal: nobody is there to press a key
  }
  terminal_->set_mode(before);
  return key;
}

}  // namespace host
