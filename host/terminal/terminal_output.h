#pragma once
// Writing to the terminal without ever holding the program: what a terminal does not take at
// once (Ctrl-S, a stalled link) waits here and goes out from any wait as soon as it is taken,
// so the sound and the clock go on whatever the terminal does.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/terminal/terminal_writer.h"
#include "host/time/os_time.h"

namespace host {

class TerminalOutput final : public TerminalWriter {
 public:
  // fd: the terminal. Writes never block: on a descriptor of the program's own (open_own_terminal)
  // by its O_NONBLOCK, on a shared one by O_NONBLOCK set for the length of each write.
  explicit TerminalOutput(int fd, sound::OsTime& time = sound::system_time());
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  void write(std::string_view bytes) override;
  // Writes what the terminal takes now, without waiting: on a way out that must not wait.
  void write_pending() { push(); }
  // Waits, hearing signals, until the terminal has taken everything or is gone: at the end of the
  // run, as any program writing to a terminal held by Ctrl-S waits for Ctrl-Q.
  void drain();
  size_t pending() const { return pending_.size(); }

 private:
  void push();

  int fd_;
  sound::OsTime& time_;
  bool shared_;  // fd_ is a description others use too: O_NONBLOCK only while we write
  std::string pending_;
};

// The terminal on fd opened anew, read-write and non-blocking: a description of the program's
// own, so that making it non-blocking does not touch the shell's. -1 when none can be opened.
int open_own_terminal(int fd);

// Writes what fd takes now without blocking: n bytes, 0 for none now, -1 when the terminal is
// gone (hung up, closed).
ssize_t write_now(int fd, std::string_view bytes);

}  // namespace host
