#pragma once
// Signals the careful way: SIGTERM, SIGHUP, SIGTSTP and SIGCONT are blocked while the program
// runs and let in only inside wait(); SIGINT is ignored (Ctrl-C has no effect while the program
// runs). What a signal asks for is done in the normal flow through the hooks below.
#include <ctime>
#include <functional>

namespace host::signals {

struct Hooks {
  std::function<void()> restore;  // a fatal signal: put the terminal and the sound back now
  std::function<void()> suspend;  // SIGTSTP: give the terminal back, silence the sound
  std::function<void()> resume;   // SIGCONT after a stop: take them up again
};

void install(Hooks hooks);
void restore();
// Sleeps until the monotonic deadline (nullptr: no deadline) or until fd (-1: none) is ready for
// events. Returns poll's revents for fd, 0 on time-out. Signals that arrive are acted on before it
// returns: a fatal one restores and ends the process as that signal would.
int wait(int fd, short events, const timespec* deadline);
// Acts on any signal that is pending, without sleeping.
void check();

}  // namespace host::signals
