/*
 * Opens the path first and judges its type from the descriptor, so what is checked is what is
 * read; the name is looked up again only when the open fails.
 */
#include "host/handles/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host {
bool there_but_not_a_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

SmallFile read_small_file(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A socket, for one, cannot be opened at all, so its name is asked instead.
  if (fd < 0) return there_but_not_a_file(path) ? SmallFile::not_a_file : SmallFile::absent;
  struct stat st{};
  SmallFile r = SmallFile::whole;
  if (fstat(fd, &st) != 0) r = SmallFile::absent;
  else if (!S_ISREG(st.st_mode)) r = SmallFile::not_a_file;
  char buf[4096];
  while (r == SmallFile::whole) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) r = SmallFile::absent;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    // Tested after the append: exactly limit bytes is still whole, and out can end up to 4096
    // bytes past limit.
    if (out.size() > limit) r = SmallFile::too_long;
  }
  ::close(fd);
  return r;
}

}  // namespace host
