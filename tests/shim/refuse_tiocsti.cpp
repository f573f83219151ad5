// Loaded with LD_PRELOAD: the terminal refuses to take bytes back into its input (TIOCSTI) as a
// kernel with dev.tty.legacy_tiocsti = 0 does for a process without CAP_SYS_ADMIN, whoever runs
// the test, and without changing the machine.
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (request == TIOCSTI) {
    errno = EIO;
    return -1;
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, request, argument);
}
