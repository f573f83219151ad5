#pragma once
// Signals the careful way: every signal that would end or stop the process is blocked while the
// program runs and let in only inside wait(); SIGINT is ignored (Ctrl-C has no effect while the
// program runs). What a signal asks for is done in the normal flow through the hooks below.
#include <poll.h>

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
// The first thing main does: blocks every signal install() catches or ignores until it has, so
// that none ends the process in the start-up before. install() waits with the mask from here.
void hold_until_installed();

// More hooks beside install()'s, for anything else a signal must not leave as it is (a tone a
// sound device holds by itself, for one). They run after install()'s hooks on the way out and
// before them on the way back; the newest first on the way out. Held while the object lives.
class Registration {
 public:
  explicit Registration(Hooks hooks);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  int id_;
};

// Sleeps until the monotonic deadline (nullptr: no deadline) or until fd (-1: none) is ready for
// events. Returns poll's revents for fd, 0 on time-out. Signals that arrive are acted on before it
// returns, and one let in before by wait_unacted first: a fatal one restores and ends the process
// as that signal would.
int wait(int fd, short events, const timespec* deadline);
// Acts on any signal that is pending, without sleeping.
void check();
// Sleeps as wait() does, but a signal that comes in ends the sleep and is left for check():
// returns -1 then, so that the caller, in the middle of a call the hooks may reach (a sound
// device's), returns with its state as it was and lets its loop act at the top. A signal already
// let in by an earlier wait and not yet acted on does not end it again.
int wait_unacted(int fd, short events, const timespec* deadline);
// The same on several fds, and without the watch below: for a wait inside a library's own loop.
// Returns what ppoll returns (-1 with EINTR for a signal).
int poll_unacted(pollfd* fds, nfds_t count, const timespec* deadline);

// While set, every wait() also wakes when fd can be written (or has failed) and calls ready,
// in the normal flow, before it goes on waiting: output that a device would not take yet goes
// out as soon as it can, whoever is waiting. fd -1 ends the watch.
void watch_writable(int fd, std::function<void()> ready);

// The signals that end the process when nobody catches them, and that the program catches to
// give the terminal and the sound back first.
bool ends_the_process(int sig);

}  // namespace host::signals
