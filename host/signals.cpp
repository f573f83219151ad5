/*
 * Turns signals into hook calls made in the normal flow. Between install() and restore() the
 * caught signals are held blocked and let in while ppoll runs under the caller's mask; the handler
 * just sets a flag, and act() then takes the flags and runs the hooks. Before install(), wait() is
 * a plain poll and check() does nothing. All of this shares the one State g without locks.
 */
#include "host/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace host::signals {
namespace {

// Ends the process unless it restores first. SIGQUIT (Ctrl-\) is one more way out of that kind.
constexpr std::array kFatal = {SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array kCaught = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr std::array kIgnored = {SIGINT, SIGPIPE};

volatile sig_atomic_t g_arrived[NSIG];

void note_arrival(int sig) { g_arrived[sig] = 1; }

struct State {
  bool installed = false;
  bool acting = false;
  Hooks hooks;
  sigset_t caller_mask;  // in force inside wait(): our signals get in there
  struct sigaction previous[NSIG];
  bool replaced[NSIG] = {};
} g;

void replace(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(sig, &action, &g.previous[sig]) == 0) g.replaced[sig] = true;
}

bool take(int sig) {
  if (!g_arrived[sig]) return false;
  g_arrived[sig] = 0;
  return true;
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void end_as(int sig) {
  // Has to run before restore(), which empties g.hooks.
  if (g.hooks.restore) g.hooks.restore();
  restore();
  signal(sig, SIG_DFL);
  // Stays pending if the caller's mask blocks sig, until the unblock delivers it.
  raise(sig);
  unblock(sig);
  _exit(128 + sig);  // not reached unless the signal could not end the process
}

void stop_here() {
  if (g.hooks.suspend) g.hooks.suspend();
  struct sigaction mine{};
  struct sigaction stop{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &mine);
  raise(SIGTSTP);  // held back until the unblock below, where the process stops
  unblock(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  // The SIGCONT that woke us is still pending; it belongs to this stop.
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  timespec zero{0, 0};
  // Left pending, it would be let in by the next ppoll, and resume would run twice for one stop.
  while (sigtimedwait(&cont, nullptr, &zero) == -1 && errno == EINTR) {
  }
  g_arrived[SIGCONT] = 0;
  if (g.hooks.resume) g.hooks.resume();
}

void act() {
  // A hook may itself call wait() or check(): the nested act() returns at once and leaves the
  // flags to the outer loop's next round.
  if (!g.installed || g.acting) return;
  g.acting = true;
  for (bool again = true; again;) {
    again = false;
    for (int sig : kFatal)
      if (take(sig)) end_as(sig);
    if (take(SIGTSTP)) {
      stop_here();
      again = true;
    }
    if (take(SIGCONT)) {
      if (g.hooks.resume) g.hooks.resume();
      again = true;
    }
  }
  g.acting = false;
}

timespec remaining(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  // Borrows a second: 5 s 100 ns less 3 s 900 ns is 2 s and -800 ns, which becomes 1 s 999999200
  // ns.
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  // A deadline already past gives a poll without sleep; ppoll refuses a negative time.
  if (left.tv_sec < 0) left = {0, 0};
  return left;
}

}  // namespace

void install(Hooks hooks) {
  // Otherwise previous and caller_mask would record our own handlers and mask as the caller's.
  if (g.installed) restore();
  g.hooks = std::move(hooks);
  for (int sig : kCaught) g_arrived[sig] = 0;
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : kCaught) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &g.caller_mask);
  for (int sig : kIgnored) replace(sig, SIG_IGN);
  for (int sig : kCaught) {
    struct sigaction now{};
    sigaction(sig, nullptr, &now);
    // What the caller chose to ignore (nohup, a shell without job control) stays ignored.
    if (now.sa_handler == SIG_IGN && sig != SIGCONT) continue;
    replace(sig, note_arrival);
  }
  g.installed = true;
}

void restore() {
  if (!g.installed) return;
  g.installed = false;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g.replaced[sig]) continue;
    sigaction(sig, &g.previous[sig], nullptr);
    g.replaced[sig] = false;
  }
  // Comes after the handlers are put back, so that a signal still pending meets the caller's
  // action and not note_arrival.
  sigprocmask(SIG_SETMASK, &g.caller_mask, nullptr);
  g.hooks = Hooks{};
}

int wait(int fd, short events, const timespec* deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    timespec left{};
    if (deadline) left = remaining(*deadline);
    // The mask is swapped and the sleep begun in one step, so a signal arriving just before still
    // interrupts it.
    int n = ppoll(&p, 1, deadline ? &left : nullptr, g.installed ? &g.caller_mask : nullptr);
    if (n >= 0) {
      act();
      return n > 0 ? p.revents : 0;
    }
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "ppoll");
    // The next round works out the time left from the absolute deadline, so interruptions do not
    // lengthen the wait.
    act();
  }
}

void check() {
  if (!g.installed) return;
  timespec zero{0, 0};
  // With no descriptors and no time to sleep, this just opens the mask long enough for pending
  // signals to set their flags.
  if (ppoll(nullptr, 0, &zero, &g.caller_mask) < 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "ppoll");
  act();
}

}  // namespace host::signals
