#pragma once
// The keyboard behind the key prompt: the terminal on standard input.
#include <functional>

#include "host/terminal/terminal_state.h"
#include "host/time/os_time.h"
#include "pc/host_ports.h"

namespace host {

class TerminalKeyboard : public pc::Keyboard {
 public:
  // terminal: the state of standard input's terminal, or nullptr when it is none.
  // before_wait: makes everything written so far visible.
  // time: the clock and the waits.
  TerminalKeyboard(TerminalState* terminal, std::function<void()> before_wait,
                   sound::OsTime& time = sound::system_time())
      : terminal_(terminal), before_wait_(std::move(before_wait)), time_(time) {}
  void flush() override;
  // One byte in raw mode, without echo, Ctrl-C a key like any other. Returns CR at once
  // when there is no terminal to read, or when it has gone.
  uint8_t wait_key() override;

 private:
  TerminalState* terminal_;
  std::function<void()> before_wait_;
  sound::OsTime& time_;
};

}  // namespace host
