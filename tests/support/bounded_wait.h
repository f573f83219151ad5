#pragma once
// Waits on a child process or a descriptor that end: each has a bound, and a wait that outlives
// it says what it waited for, instead of running into the suite's timeout. A child still running
// at the bound is killed, so that what waits on it after is not held either. In the tests what
// it says is a failure of the running test; the benchmarks, which share these helpers, print it.
// Header-only, for the benchmarks.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef ZINGTAP_TEST_SUPPORT
#include <gtest/gtest.h>
#endif

namespace bounded {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far beyond any run a test makes (the longest sends a message of some seconds in real time),
// and well inside the suite's timeout.
constexpr milliseconds kChildBound{60000};

inline void overdue(const std::string& what) {
#ifdef ZINGTAP_TEST_SUPPORT
  ADD_FAILURE() << what;
#else
  std::fprintf(stderr, "%s\n", what.c_str());
#endif
}

// For a clock of the test's own, on which a wait takes no real time and so meets no real bound:
// a wait past the bound on that clock says so and ends the code under test, which cannot go on.
struct Overdue : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] inline void overdue_on_clock(const std::string& what) {
  overdue(what);
  throw Overdue(what);
}

namespace detail {

inline int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

inline std::string seconds(milliseconds bound) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f s", static_cast<double>(bound.count()) / 1000);
  return s;
}

// Polls fd for events until the deadline; false when it passed first.
inline bool poll_until(int fd, short events, Clock::time_point deadline, const std::string& what) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      overdue(what + ": poll: " + std::strerror(errno));
      return true;  // the caller's own call then says what the descriptor does
    }
  }
}

inline int reap(pid_t pid, int options, const std::string& what, rusage* usage) {
  int status = -1;
  rusage u{};
  while (wait4(pid, &status, options, &u) < 0) {
    if (errno != EINTR) {
      overdue(what + ": waitpid: " + std::strerror(errno));
      return -1;
    }
  }
  if (usage) *usage = u;
  return status;
}

}  // namespace detail

namespace detail {

// waitpid with a watchdog that kills the child at the bound, for what wakes no descriptor (a
// stop); fired says whether it did.
inline int watched_reap(pid_t pid, int options, milliseconds bound, const std::string& what,
                        rusage* usage, bool& fired) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  fired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, bound, [&] { return done; })) {
      fired = true;
      kill(pid, SIGKILL);
    }
  });
  const int status = reap(pid, options, what, usage);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  return status;
}

}  // namespace detail

// The child's status once it has stopped (SIGSTOP, SIGTSTP) or ended, as waitpid with
// WUNTRACED gives it; or once it was killed at the bound.
inline int wait_stop(pid_t pid, const std::string& what, milliseconds bound = kChildBound) {
  if (pid <= 0) {
    overdue(what + ": no child to wait for");
    return -1;
  }
  bool fired = false;
  const int status = detail::watched_reap(pid, WUNTRACED, bound, what, nullptr, fired);
  if (fired) overdue(what + " had neither stopped nor ended after " + detail::seconds(bound) + "; killed");
  return status;
}

// The child's status once it has ended (as waitpid gives it), or once it was killed at the
// bound; its resource usage too when asked.
inline int wait_exit(pid_t pid, const std::string& what, milliseconds bound = kChildBound,
                     rusage* usage = nullptr) {
  if (pid <= 0) {
    overdue(what + ": no child to wait for");
    return -1;
  }
  const std::string late = what + " had not ended after " + detail::seconds(bound) + "; killed";
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno != ENOSYS) overdue(what + ": pidfd_open: " + std::strerror(errno));
    bool fired = false;
    const int status = detail::watched_reap(pid, 0, bound, what, usage, fired);
    if (fired) overdue(late);
    return status;
  }
  const bool ended = detail::poll_until(pidfd, POLLIN, Clock::now() + bound, what);
  close(pidfd);
  if (!ended) {
    overdue(late);
    kill(pid, SIGKILL);
  }
  return detail::reap(pid, 0, what, usage);
}

// What is read from fd until enough(what came so far) holds or the descriptor ends; at the
// bound, what came so far. The descriptor stays open.
inline std::string read_until(int fd, const std::function<bool(const std::string&)>& enough,
                              const std::string& what, milliseconds bound = kChildBound) {
  if (fd < 0) {
    overdue(what + ": no descriptor to read");
    return {};
  }
  const Clock::time_point deadline = Clock::now() + bound;
  std::string s;
  char buf[4096];
  while (!enough(s)) {
    if (!detail::poll_until(fd, POLLIN, deadline, what)) {
      overdue(what + " had not come after " + detail::seconds(bound) + " (" +
              std::to_string(s.size()) + " bytes read)");
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) overdue(what + ": read: " + std::strerror(errno));
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Everything read from fd until its end, then closes it. At the bound, what came so far.
inline std::string read_to_end(int fd, const std::string& what, milliseconds bound = kChildBound) {
  std::string s = read_until(fd, [](const std::string&) { return false; }, "the end of " + what, bound);
  if (fd >= 0) close(fd);
  return s;
}

struct Finished {
  std::string out, err;
  int status = -1;  // as waitpid gives it
};

// A child's standard output and error read to their ends together (either may be -1: not
// read), then its end, all within one bound; at the bound the child is killed.
inline Finished finish(pid_t pid, int out_fd, int err_fd, const std::string& what,
                       milliseconds bound = kChildBound) {
  const Clock::time_point deadline = Clock::now() + bound;
  Finished f;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&f.out, &f.err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int r = poll(fds, 2, detail::remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      overdue(r == 0 ? "the output of " + what + " had not ended after " + detail::seconds(bound) + "; killed"
                     : what + ": poll: " + std::strerror(errno));
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll passes it over from now on
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // What is left of the bound, and a moment for a child just killed to go.
  f.status = wait_exit(pid, what, std::max(milliseconds(1000), std::chrono::ceil<milliseconds>(deadline - Clock::now())));
  return f;
}

// Polls until done() holds; false, having said so, when the bound passes first.
inline bool poll_for(const std::function<bool()>& done, const std::string& what,
                     milliseconds bound, milliseconds every = milliseconds(10)) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) {
      overdue(what + " had not happened after " + detail::seconds(bound));
      return false;
    }
    std::this_thread::sleep_for(every);
  }
}

}  // namespace bounded
