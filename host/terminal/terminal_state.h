#pragma once
// The terminal's settings while the program runs, and the user's settings given back on every
// way out. Only a process in the terminal's foreground changes them: anywhere else the change
// would stop it (SIGTTOU) and is not ours to make.
#include <termios.h>

#include <optional>

#include "host/signals/last_resort.h"

namespace host {

class TerminalState {
 public:
  enum class Mode { user, running, key };

  // fd: the terminal, or -1. The user's settings are read here.
  explicit TerminalState(int fd);
  ~TerminalState();
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  bool is_terminal() const { return have_saved_; }
  int fd() const { return fd_; }
  // running: no echo, so keys typed during a transmission stay queued for the shell unseen;
  // NOFLSH, so a signal key does not throw them away. key: one raw byte, Ctrl-C included.
  void set_mode(Mode mode);
  Mode mode() const { return mode_; }
  // A fatal signal or a stop: the user's settings now. Safe to call again.
  void give_back();
  // After a stop: the mode that was in force before it.
  void take_up();

 private:
  void apply(Mode mode);
  static void put_back_on_fault(const void* self);

  int fd_;
  termios saved_{};
  bool have_saved_ = false;
  Mode mode_ = Mode::user;     // what the program wants
  bool changed_ = false;       // the terminal holds other settings than the user's
  std::optional<signals::LastResort> on_fault_;  // while changed_
};

bool in_foreground(int fd);
// tcsetattr, only while the process is in the terminal's foreground and never stopped by it.
// False when nothing was set.
bool set_terminal_attributes(int fd, const termios& t);

}  // namespace host
