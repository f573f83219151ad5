#include "host/signals/last_resort.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host::signals {
namespace {

// Every signal that ends the process by default and may be the process's own fault. SIGTRAP and
// SIGSYS are what a debugger's breakpoint and a seccomp filter send.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

struct Slot {
  std::atomic<LastAction> action{nullptr};
  std::atomic<const void*> context{nullptr};
};
// A handful: one for each device and terminal the program holds.
constexpr int kSlots = 8;
Slot g_slots[kSlots];
int g_taken = 0;
struct sigaction g_previous[NSIG];

static_assert(std::atomic<LastAction>::is_always_lock_free);
static_assert(std::atomic<const void*>::is_always_lock_free);

void on_fault(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // None depends on another.
  for (int i = kSlots - 1; i >= 0; --i) {
    const void* context = g_slots[i].context.load(std::memory_order_acquire);
    if (LastAction action = g_slots[i].action.exchange(nullptr, std::memory_order_acq_rel)) action(context);
  }
  sigaction(sig, &g_previous[sig], nullptr);
  // A faulting instruction runs again when the handler returns and meets the previous handler
  // (the default, or a sanitizer's). A signal that was sent (kill, raise, abort) is sent again,
  // and so are a trap and a refused system call: the program would go on past them.
  if (info->si_code <= 0 || sig == SIGTRAP || sig == SIGSYS) raise(sig);
  errno = saved_errno;
}

void catch_faults() {
  struct sigaction action{};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // An action on the terminal from the background must not stop the dying process: it checks
  // the foreground first, and the shell may take the terminal meanwhile.
  sigaddset(&action.sa_mask, SIGTTOU);
  for (int sig : kFaults) sigaction(sig, &action, &g_previous[sig]);
}

void let_faults_go() {
  for (int sig : kFaults) sigaction(sig, &g_previous[sig], nullptr);
}

}  // namespace

bool is_fault(int sig) { return std::find(std::begin(kFaults), std::end(kFaults), sig) != std::end(kFaults); }

LastResort::LastResort(LastAction action, const void* context) : slot_(-1) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].action.load() != nullptr) continue;
    g_slots[i].context.store(context, std::memory_order_release);
    g_slots[i].action.store(action, std::memory_order_release);
    slot_ = i;
    break;
  }
  // All taken would be a program holding more than it ever does; the normal flow still covers it.
  if (slot_ >= 0 && g_taken++ == 0) catch_faults();
}

LastResort::~LastResort() {
  if (slot_ < 0) return;
  g_slots[slot_].action.store(nullptr, std::memory_order_release);
  if (--g_taken == 0) let_faults_go();
}

LastWrite::LastWrite(int fd) : fd_(fd), resort_(&LastWrite::write_out, this) {}

void LastWrite::set(std::string_view bytes) {
  const int next = 1 - current_.load(std::memory_order_relaxed);
  Bytes& b = bytes_[next];
  b.size = std::min(bytes.size(), kCapacity);
  std::memcpy(b.data, bytes.data(), b.size);
  current_.store(next, std::memory_order_release);
}

void LastWrite::write_out(const void* self) {
  const LastWrite& w = *static_cast<const LastWrite*>(self);
  const std::string_view b = w.bytes();
  if (b.empty()) return;
  // A description shared with the shell may block; a terminal held by Ctrl-S must not hold the
  // process from dying.
  const int flags = fcntl(w.fd_, F_GETFL);
  if (flags < 0) return;
  if (!(flags & O_NONBLOCK)) fcntl(w.fd_, F_SETFL, flags | O_NONBLOCK);
  const ssize_t written = write(w.fd_, b.data(), b.size());
  (void)written;
  if (!(flags & O_NONBLOCK)) fcntl(w.fd_, F_SETFL, flags);
}

}  // namespace host::signals
