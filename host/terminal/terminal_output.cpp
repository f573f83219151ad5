#include "host/terminal/terminal_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/signals.h"

namespace host {

void write_to_terminal(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int revents = signals::wait(fd, POLLOUT, nullptr);
      if (revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    return;
  }
}

}  // namespace host
