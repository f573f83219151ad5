#include "host/speaker/pc_speaker_last_resort.h"
#include "host/speaker/pc_speaker_tone.h"

#include <linux/input.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace host::sound {
namespace {

// Every signal that ends the process and cannot wait for the normal flow. SIGTRAP and SIGSYS
// are what a debugger's breakpoint and a seccomp filter send.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

std::atomic<int> g_fd{-1};
bool g_installed = false;
struct sigaction g_previous[NSIG];

void on_fault(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int fd = g_fd.exchange(-1);
  if (fd >= 0) {
    // Only calls that are safe in a handler: the clock, one write.
    const input_event off = tone_event(0);
    const ssize_t written = write(fd, &off, sizeof off);
    (void)written;
  }
  sigaction(sig, &g_previous[sig], nullptr);
  // A faulting instruction runs again when the handler returns and meets the previous handler
  // (the default, or a sanitizer's). A signal that was sent (kill, raise, abort) is sent again,
  // and so are a trap and a refused system call: the program would go on past them.
  if (info->si_code <= 0 || sig == SIGTRAP || sig == SIGSYS) raise(sig);
  errno = saved_errno;
}

}  // namespace

void arm_tone_off_on_fault(int fd) {
  g_fd = fd;
  if (g_installed) return;
  struct sigaction action{};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFaults) sigaction(sig, &action, &g_previous[sig]);
  g_installed = true;
}

void disarm_tone_off_on_fault(int fd) {
  int expected = fd;
  g_fd.compare_exchange_strong(expected, -1);
  if (!g_installed || g_fd >= 0) return;
  for (int sig : kFaults) sigaction(sig, &g_previous[sig], nullptr);
  g_installed = false;
}

}  // namespace host::sound
