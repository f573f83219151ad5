#pragma once
// The calls the cursor question makes on the terminal, behind an interface so that the exchange
// is tested against a terminal the test plays on its own clock; the real one is beside it.
#include <sys/types.h>
#include <termios.h>

#include <string_view>

namespace host {

class TerminalLine {
 public:
  virtual ~TerminalLine() = default;
  // What the waits watch.
  virtual int fd() const = 0;
  // Only the foreground may read the terminal or change its settings.
  virtual bool in_foreground() = 0;
  // Canonical input and echo off (true), or the settings before back (false).
  virtual bool raw_input(bool raw) = 0;
  // Bytes queued for reading; with canonical input off, a line not yet ended counts.
  virtual int waiting() = 0;
  // What waits, without blocking: n > 0 bytes, 0 for none now, -1 when the terminal is gone.
  virtual ssize_t read(char* into, size_t most) = 0;
  // Without blocking: n bytes taken, 0 for none now, -1 when the terminal is gone.
  virtual ssize_t write(std::string_view bytes) = 0;
  // Whether bytes can be given back to the input as if typed again (TIOCSTI), learnt without
  // giving anything back.
  virtual bool can_give_back() = 0;
  // Gives bytes back, in order, behind what is queued. False when the system refused.
  virtual bool give_back(std::string_view bytes) = 0;
};

// The terminal on fd.
class PosixTerminalLine : public TerminalLine {
 public:
  explicit PosixTerminalLine(int fd);
  ~PosixTerminalLine() override;
  PosixTerminalLine(const PosixTerminalLine&) = delete;
  PosixTerminalLine& operator=(const PosixTerminalLine&) = delete;

  int fd() const override { return fd_; }
  bool in_foreground() override;
  bool raw_input(bool raw) override;
  int waiting() override;
  ssize_t read(char* into, size_t most) override;
  ssize_t write(std::string_view bytes) override;
  bool can_give_back() override;
  bool give_back(std::string_view bytes) override;

 private:
  int fd_;
  termios before_{};
  bool raw_ = false;
};

}  // namespace host
