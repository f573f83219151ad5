#pragma once
// The signals that end a process when nobody catches them, taken from the kernel's table of
// default actions rather than from the program's own lists, so that a signal the program forgets
// shows. Left out: SIGKILL, which nothing can catch, and the three the program ignores (SIGINT,
// SIGPIPE, SIGXFSZ). Signals 32 and 33 are the C library's own, which it lets nobody catch or
// block, so that a program cannot act on them; they are left out too.
#include <signal.h>

#include <string>
#include <vector>

namespace signaltest {

struct EndingSignal {
  int number;
  bool fault;  // one the kernel also sends for a fault of the process itself
};

inline std::vector<EndingSignal> ending_signals() {
  std::vector<EndingSignal> all = {
      {SIGHUP, false},  {SIGQUIT, false}, {SIGILL, true},     {SIGTRAP, true},  {SIGABRT, true},
      {SIGBUS, true},   {SIGFPE, true},   {SIGUSR1, false},   {SIGSEGV, true},  {SIGUSR2, false},
      {SIGALRM, false}, {SIGTERM, false}, {SIGSTKFLT, false}, {SIGXCPU, false}, {SIGVTALRM, false},
      {SIGPROF, false}, {SIGIO, false},   {SIGPWR, false},    {SIGSYS, true},
  };
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back({sig, false});
  return all;
}

inline std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

}  // namespace signaltest
