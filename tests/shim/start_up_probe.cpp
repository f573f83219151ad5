// Preloaded into the built program by a system test, it looks at the process at the first call
// of the start-up into the C library's locale (setlocale, made before any handler is installed)
// and may send the process a signal there:
//   ZINGTAP_PROBE_FILE    where to write what it saw: the blocked signals' numbers, then whether
//                         SIGINT still has its default action ("default" or "handled")
//   ZINGTAP_PROBE_SIGNAL  a signal number to send the process at that moment
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" char* setlocale(int category, const char* locale) {
  static bool probed = false;
  if (!probed) {
    probed = true;
    if (const char* path = std::getenv("ZINGTAP_PROBE_FILE")) {
      sigset_t blocked;
      sigprocmask(SIG_BLOCK, nullptr, &blocked);
      std::string seen;
      for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&blocked, sig) == 1) seen += std::to_string(sig) + " ";
      struct sigaction now{};
      sigaction(SIGINT, nullptr, &now);
      seen += now.sa_handler == SIG_DFL ? "\ndefault\n" : "\nhandled\n";
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ssize_t ignored = write(fd, seen.data(), seen.size());
        (void)ignored;
        close(fd);
      }
    }
    if (const char* number = std::getenv("ZINGTAP_PROBE_SIGNAL")) kill(getpid(), std::atoi(number));
  }
  using Real = char* (*)(int, const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setlocale"));
  return real ? real(category, locale) : nullptr;
}
