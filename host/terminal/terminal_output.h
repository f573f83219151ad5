#pragma once
// Writing to the terminal without ever holding the program: what a terminal does not take at
// once (Ctrl-S, a stalled link) waits here and goes out from any wait as soon as it is taken,
// so the sound and the clock go on whatever the terminal does.
#include <ctime>
#include <string>
#include <string_view>

namespace host {

class TerminalOutput {
 public:
  // fd: the terminal. Writes never block: on a descriptor of the program's own (open_own_terminal)
  // by its O_NONBLOCK, on a shared one by O_NONBLOCK set for the length of each write.
  explicit TerminalOutput(int fd);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  void write(std::string_view bytes);
  // Waits while the terminal takes what is pending, hearing signals, but no longer than stall_ms
  // without progress. What is left then waits for the terminal in a small process of its own
  // (in a session of its own, for at most a minute), so that the user who lets the terminal go
  // on (Ctrl-Q) sees the end of the run before the shell's prompt. True when all went out here.
  bool drain(int stall_ms);
  size_t pending() const { return pending_.size(); }

 private:
  void push();
  void leave_behind();
  ssize_t write_now(std::string_view bytes);

  int fd_;
  bool shared_;  // fd_ is a description others use too: O_NONBLOCK only while we write
  std::string pending_;
};

// The terminal on fd opened anew, read-write and non-blocking: a description of the program's
// own, so that making it non-blocking does not touch the shell's. -1 when none can be opened.
int open_own_terminal(int fd);

// Writes bytes to fd unless the terminal has not taken them all by the deadline.
bool write_to_terminal_before(int fd, std::string_view bytes, const timespec& deadline);

}  // namespace host
