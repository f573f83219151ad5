#include "host/terminal/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>


namespace host {
namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kEscape = 0x1B;
// A terminal sends the bytes of one key together; across a slow link they may come apart a little.
constexpr uint64_t kKeyGapNs = 50000000;
constexpr int kLongestKey = 32;

struct KeyReader {
  int fd;
  sound::OsTime& time;

  // The next byte of the same key, if one comes within the gap.
  bool next_byte(uint8_t& byte) {
    const uint64_t deadline = time.now_ns() + kKeyGapNs;
    for (;;) {
      int revents = time.wait_acting(fd, POLLIN, deadline);
      // 0 before the deadline: a signal was taken; the gap goes on.
      if (revents == 0 && time.now_ns() < deadline) continue;
      if (!(revents & POLLIN)) return false;
      ssize_t n = ::read(fd, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return false;
    }
  }

  // The rest of a UTF-8 character whose first byte is lead.
  void read_continuation(uint8_t lead) {
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint8_t byte;
    for (int i = 0; i < more && next_byte(byte); ++i) {
    }
  }

  void read_escape_sequence();
};

// After ESC: the rest of the key's sequence. CSI (ESC [, an arrow, F5 and up, with modifiers as
// in ESC [ 1 ; 5 A), SS3 (ESC O, F1 to F4 and the keypad), the Linux console's F1 to F5
// (ESC [ [ A), or Alt with a key (ESC x). A lone ESC is the Escape key.
void KeyReader::read_escape_sequence() {
  uint8_t byte;
  if (!next_byte(byte)) return;
  if (byte == kEscape) {  // Alt with a key that sends a sequence itself
    read_escape_sequence();
    return;
  }
  if (byte != '[' && byte != 'O') {
    read_continuation(byte);
    return;
  }
  bool csi = byte == '[';
  for (int i = 0; i < kLongestKey && next_byte(byte); ++i) {
    if (csi && i == 0 && byte == '[') {
      next_byte(byte);
      return;
    }
    if (byte >= 0x40 && byte <= 0x7E) return;  // the final byte
    if (byte < 0x20 || byte > 0x3F) return;    // no sequence after all
  }
}

}  // namespace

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
  KeyReader reader{terminal_->fd(), time_};
  for (;;) {
    int revents = time_.wait_acting(terminal_->fd(), POLLIN, sound::kNoDeadline);
    if (revents == 0) continue;  // a signal was taken
    if (revents & POLLNVAL) break;
    unsigned char byte;
    ssize_t n = ::read(terminal_->fd(), &byte, 1);
    if (n == 1) {
      key = byte;
      // The whole key is the program's: no part of it may be left for the shell to read.
      if (byte == kEscape) reader.read_escape_sequence();
      else reader.read_continuation(byte);
      break;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;  // end of input or a hung-up terminal: nobody is there to press a key
  }
  terminal_->set_mode(before);
  return key;
}

}  // namespace host
