#include "host/alsa/bounded_call.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace host::sound {
namespace {

// Shared by the caller and the thread, so that whichever lets go last closes the pipe.
struct Answer {
  std::atomic<int> result{0};
  int pipe[2] = {-1, -1};  // the thread writes a byte once result is set
  ~Answer() {
    for (const int fd : pipe)
      if (fd >= 0) close(fd);
  }
};

}  // namespace

bool call_within(OsTime& time, uint64_t limit_ns, std::function<int()> call, int& result,
                 Meanwhile meanwhile) {
  auto answer = std::make_shared<Answer>();
  if (pipe2(answer->pipe, O_CLOEXEC) != 0) {
    result = call();  // no way to wait apart: the call as it is
    return true;
  }
  std::function<int()> shared_call = call;  // kept, should no thread be had
  try {
    std::thread([answer, call = std::move(shared_call)] {
      answer->result.store(call());
      const char done = 1;
      ssize_t ignored;
      do ignored = write(answer->pipe[1], &done, 1);
      while (ignored < 0 && errno == EINTR);
    }).detach();
  } catch (const std::system_error&) {
    result = call();  // no thread to be had: the call as it is
    return true;
  }
  const uint64_t deadline = time.now_ns() + limit_ns;
  for (;;) {
    const int ready = time.wait(answer->pipe[0], POLLIN, deadline);
    if (ready == kInterrupted) {
      if (meanwhile == Meanwhile::act) time.check();
      continue;
    }
    if (ready & POLLIN) break;
    if (time.now_ns() >= deadline) return false;
  }
  result = answer->result.load();
  return true;
}

}  // namespace host::sound
