// Defines write() for the fault binary, ahead of the C library's: the program's own writes to
// standard output reach it, counted; every other descriptor goes straight to the kernel.
#include "tests/fault/failing_write.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace faulttest {
namespace {

// Counts writes to descriptor 1, and only while g_fail_at is set. Atomic, since more than one
// thread may write.
std::atomic<long> g_count{0};
long g_fail_at = 0;  // 0: no fault
bool g_and_after = false;
int g_errno = 0;
std::atomic<long> g_terminal_count{0};
long g_fault_at = 0;  // 0: no real fault
int g_fault = 0;

struct Named {
  const char* name;
  int err;
};
constexpr Named kErrnos[] = {
    {"EINTR", EINTR},     {"EAGAIN", EAGAIN}, {"EWOULDBLOCK", EWOULDBLOCK}, {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT},   {"EFBIG", EFBIG},   {"EBADF", EBADF},             {"EROFS", EROFS},
    {"EACCES", EACCES},   {"EPERM", EPERM},   {"ENXIO", ENXIO},             {"ENODEV", ENODEV},
    {"ETIMEDOUT", ETIMEDOUT}, {"EPIPE", EPIPE}, {"ECONNRESET", ECONNRESET}, {"ENOTCONN", ENOTCONN},
    {"EIO", EIO},         {"EINVAL", EINVAL},
};

// The table is tried first, then a whole decimal number. 0 means neither: "EIO" gives EIO and "5"
// gives 5, but "5x" leaves text behind the digits and gives 0, which arm_failing_write refuses.
int errno_named(const std::string& s) {
  for (const Named& n : kErrnos)
    if (s == n.name) return n.err;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return end && *end == 0 && v > 0 ? static_cast<int>(v) : 0;
}

[[gnu::noinline]] void fault_here(int sig) {
  if (sig == SIGSEGV) {
    // A page that may not be touched: a null pointer would be the sanitizer's to report first.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The volatile store cannot be optimised away. If the mapping failed, nothing faults and the
    // write goes ahead.
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  } else if (sig == SIGILL) {
    __builtin_trap();
#if defined(__x86_64__) || defined(__i386__)
  } else if (sig == SIGTRAP) {
    asm volatile("int3");
  } else if (sig == SIGFPE) {
    // In the instruction itself: a division in C would be the sanitizer's to report first.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx", "cc");
#endif
  }
}

}  // namespace

bool arm_real_fault(std::string_view name) {
  constexpr std::string_view kPrefix = "real-fault:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string rest(name.substr(kPrefix.size()));
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  const std::string sig = rest.substr(0, colon);
  // A signal name not known here leaves 0, which the last test refuses. The next two names count
  // only on x86, where fault_here has the instructions for them.
  g_fault = sig == "SIGSEGV" ? SIGSEGV : sig == "SIGILL" ? SIGILL : 0;
#if defined(__x86_64__) || defined(__i386__)
  if (sig == "SIGTRAP") g_fault = SIGTRAP;
  if (sig == "SIGFPE") g_fault = SIGFPE;
#endif
  char* end = nullptr;
  g_fault_at = std::strtol(rest.c_str() + colon + 1, &end, 10);
  return g_fault != 0 && end && *end == 0 && g_fault_at > 0;
}

bool arm_failing_write(std::string_view name) {
  constexpr std::string_view kPrefix = "stdout-write:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string rest(name.substr(kPrefix.size()));
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  std::string at = rest.substr(0, colon);
  // The plus must come off before strtol, since anything left after the digits refuses the name.
  // "3+" sets g_and_after and leaves "3", so g_fail_at becomes 3.
  g_and_after = !at.empty() && at.back() == '+';
  if (g_and_after) at.pop_back();
  char* end = nullptr;
  g_fail_at = std::strtol(at.c_str(), &end, 10);
  g_errno = errno_named(rest.substr(colon + 1));
  // An empty number also ends at the closing NUL, so it is the test for more than 0 that turns it
  // away.
  return end && *end == 0 && g_fail_at > 0 && g_errno != 0;
}

}  // namespace faulttest

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using namespace faulttest;
  if (fd == 1 && g_fail_at > 0) {
    const long n = ++g_count;
    // With 3 armed, calls 1 and 2 pass, call 3 fails with nothing written, and call 4 passes again
    // unless the plus was given.
    if (n == g_fail_at || (g_and_after && n > g_fail_at)) {
      errno = g_errno;
      return -1;
    }
  }
  if (g_fault_at > 0 && fd != 2) {
    // isatty sets errno when the descriptor is no terminal; a write that then succeeds must not
    // leave that behind.
    const int saved = errno;
    // Only terminal writes advance the count, and the equality lets the fault strike once.
    if (isatty(fd) && ++g_terminal_count == g_fault_at) fault_here(g_fault);
    errno = saved;
  }
  // The kernel is asked directly, because calling write here would come back to this function.
  return syscall(SYS_write, fd, data, size);
}
