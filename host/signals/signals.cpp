#include "host/signals/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace host::signals {
namespace {

// Each ends the process by default, and each can come from outside: a kill, a timer, a
// resource limit. The faults a program causes itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS, SIGABRT) are not among them: they cannot wait for the normal flow.
constexpr std::array kFatalFixed = {
    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// A broken pipe and a file past its size limit are failed writes, handled where they fail.
constexpr std::array kIgnored = {SIGINT, SIGPIPE, SIGXFSZ};

// Made once: it is looked through at every wait.
const std::vector<int>& fatal_signals() {
  static const std::vector<int> all = [] {
    std::vector<int> list(kFatalFixed.begin(), kFatalFixed.end());
    // The real-time signals the C library leaves to programs end the process too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) list.push_back(sig);
    return list;
  }();
  return all;
}

std::vector<int> caught_signals() {
  std::vector<int> all = fatal_signals();
  all.push_back(SIGTSTP);
  all.push_back(SIGCONT);
  return all;
}

volatile sig_atomic_t g_arrived[NSIG];

void note_arrival(int sig) { g_arrived[sig] = 1; }

struct State {
  bool installed = false;
  bool acting = false;
  Hooks hooks;
  std::vector<std::pair<int, Hooks>> registered;  // oldest first
  int next_id = 1;
  int watched_fd = -1;
  std::function<void()> writable;
  sigset_t caller_mask;  // in force inside wait(): our signals get in there
  bool held = false;     // the signals were blocked at start: caller_mask was taken then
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

void run_restore_hooks() {
  if (g.hooks.restore) g.hooks.restore();
  for (auto it = g.registered.rbegin(); it != g.registered.rend(); ++it)
    if (it->second.restore) it->second.restore();
}

void run_suspend_hooks() {
  if (g.hooks.suspend) g.hooks.suspend();
  for (auto it = g.registered.rbegin(); it != g.registered.rend(); ++it)
    if (it->second.suspend) it->second.suspend();
}

void run_resume_hooks() {
  for (auto& [id, hooks] : g.registered)
    if (hooks.resume) hooks.resume();
  if (g.hooks.resume) g.hooks.resume();
}

[[noreturn]] void end_as(int sig) {
  run_restore_hooks();
  restore();
  signal(sig, SIG_DFL);
  raise(sig);
  unblock(sig);
  _exit(128 + sig);  // not reached unless the signal could not end the process
}

void stop_here() {
  run_suspend_hooks();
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
  while (sigtimedwait(&cont, nullptr, &zero) == -1 && errno == EINTR) {
  }
  g_arrived[SIGCONT] = 0;
  run_resume_hooks();
}

void act() {
  if (!g.installed || g.acting) return;
  g.acting = true;
  for (bool again = true; again;) {
    again = false;
    for (int sig : fatal_signals())
      if (take(sig)) end_as(sig);
    if (take(SIGTSTP)) {
      stop_here();
      again = true;
    }
    if (take(SIGCONT)) {
      run_resume_hooks();
      again = true;
    }
  }
  g.acting = false;
}

timespec remaining(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  if (left.tv_sec < 0) left = {0, 0};
  return left;
}

}  // namespace

bool ends_the_process(int sig) {
  const std::vector<int>& all = fatal_signals();
  return std::find(all.begin(), all.end(), sig) != all.end();
}

Registration::Registration(Hooks hooks) : id_(g.next_id++) {
  g.registered.emplace_back(id_, std::move(hooks));
}

Registration::~Registration() {
  auto& r = g.registered;
  r.erase(std::remove_if(r.begin(), r.end(), [this](const auto& e) { return e.first == id_; }), r.end());
}

void watch_writable(int fd, std::function<void()> ready) {
  g.watched_fd = fd;
  g.writable = fd >= 0 ? std::move(ready) : nullptr;
}

void install(Hooks hooks) {
  if (g.installed) restore();
  g.hooks = std::move(hooks);
  const std::vector<int> caught = caught_signals();
  for (int sig : caught) g_arrived[sig] = 0;
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : caught) sigaddset(&blocked, sig);
  sigset_t mask_before;
  sigprocmask(SIG_BLOCK, &blocked, &mask_before);
  if (!g.held) g.caller_mask = mask_before;
  for (int sig : kIgnored) replace(sig, SIG_IGN);
  for (int sig : caught) {
    struct sigaction now{};
    sigaction(sig, nullptr, &now);
    // What the caller chose to ignore (nohup, a shell without job control) stays ignored.
    if (now.sa_handler == SIG_IGN && sig != SIGCONT) continue;
    replace(sig, note_arrival);
  }
  if (g.held) {
    // What came meanwhile is pending now, and taken at the first wait.
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int sig : kIgnored)
      if (!sigismember(&g.caller_mask, sig)) sigaddset(&ignored, sig);
    sigprocmask(SIG_UNBLOCK, &ignored, nullptr);
    g.held = false;
  }
  g.installed = true;
}

void hold_until_installed() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : caught_signals()) sigaddset(&held, sig);
  for (int sig : kIgnored) sigaddset(&held, sig);
  if (sigprocmask(SIG_BLOCK, &held, &g.caller_mask) == 0) g.held = true;
}

void restore() {
  if (!g.installed) return;
  g.installed = false;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g.replaced[sig]) continue;
    sigaction(sig, &g.previous[sig], nullptr);
    g.replaced[sig] = false;
  }
  sigprocmask(SIG_SETMASK, &g.caller_mask, nullptr);
  g.hooks = Hooks{};
}

namespace {

// One sleep of a wait, with the watched descriptor written as soon as it takes output. Returns
// revents for fd, 0 at the deadline, -1 when a signal came in (not yet acted on).
int sleep_once(int fd, short events, const timespec* deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {g.watched_fd, POLLOUT, 0}};
    timespec left{};
    if (deadline) left = remaining(*deadline);
    const int n = ppoll(p, g.watched_fd >= 0 ? 2 : 1, deadline ? &left : nullptr,
                        g.installed ? &g.caller_mask : nullptr);
    if (n < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "ppoll");
      return -1;
    }
    if (g.watched_fd >= 0 && p[1].revents != 0 && g.writable) {
      std::function<void()> ready = g.writable;  // it may end the watch
      ready();
    }
    if (p[0].revents != 0) return p[0].revents;
    if (n == 0) return 0;
    if (deadline && left.tv_sec == 0 && left.tv_nsec == 0) return 0;
  }
}

}  // namespace

int wait(int fd, short events, const timespec* deadline) {
  act();  // a signal let in by an unacted wait would not end this one
  for (;;) {
    const int r = sleep_once(fd, events, deadline);
    act();
    if (r >= 0) return r;
  }
}

int wait_unacted(int fd, short events, const timespec* deadline) {
  return sleep_once(fd, events, deadline);
}

int poll_unacted(pollfd* fds, nfds_t count, const timespec* deadline) {
  timespec left{};
  if (deadline) left = remaining(*deadline);
  return ppoll(fds, count, deadline ? &left : nullptr, g.installed ? &g.caller_mask : nullptr);
}

void check() {
  if (!g.installed) return;
  timespec zero{0, 0};
  if (ppoll(nullptr, 0, &zero, &g.caller_mask) < 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "ppoll");
  act();
}

}  // namespace host::signals
