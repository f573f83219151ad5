/*
 * One background thread does all the forwarding: it polls a stop pipe, the listening socket and
 * both ends of each client-server pair. Client bytes go out as soon as they are read, while server
 * bytes queue with a due time that also shortens the next poll. The pairs live on that thread's
 * stack, so they need no lock. The constructor starts the thread only once the listener and the
 * pipe exist, which ok() reports.
 */
#pragma once
// A PulseAudio server that answers every time, but late: a proxy on a socket of its own that
// passes what a client sends straight on to the real server, and holds everything the server
// sends back for a while first. Header-only, for tests.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/unix_socket.h"

namespace pulsetest {

class SlowServer {
 public:
  // server_socket: the real server's; socket_path: where clients reach this one.
  SlowServer(const std::string& server_socket, const std::string& socket_path, int delay_ms)
      : server_socket_(server_socket), delay_(std::chrono::milliseconds(delay_ms)) {
    listener_ = listen_unix(socket_path);
    if (listener_ < 0) return;
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    // The byte makes the stop pipe readable, which ends the loop; joining before the closes keeps
    // the thread from polling closed descriptors.
    if (thread_.joinable()) {
      char c = 0;
      ssize_t ignored = write(stop_[1], &c, 1);
      (void)ignored;
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  bool ok() const { return listener_ >= 0 && thread_.joinable(); }

 private:
  using Clock = std::chrono::steady_clock;
  // The delay is the same for each chunk and the clock is steady, so a queue is in due order and
  // its front is the next to send.
  struct Held {
    Clock::time_point due;
    std::string bytes;
  };
  struct Link {
    int client = -1, server = -1;
    std::deque<Held> held;  // from the server, not yet passed on
    bool gone = false;
  };

  int connect_server() const { return connect_unix(server_socket_); }

  void serve() {
    std::vector<Link> links;
    char buf[65536];
    for (;;) {
      // Entries 0 and 1 are fixed; link i then has its client at 2 + 2i and its server at 3 + 2i,
      // which the loop below relies on.
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      auto timeout = std::chrono::milliseconds(1000);
      const auto now = Clock::now();
      for (Link& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
        // The cast drops fractions, so 1 ms is added: 49.6 ms left gives 50, not a wake-up just
        // too early.
        if (!l.held.empty())
          timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          l.held.front().due - now) + std::chrono::milliseconds(1));
      }
      // A chunk already overdue gives a negative number, which poll would take as no time limit.
      if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
      if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) return;
      if (fds[0].revents) break;
      // A link accepted below has no place in this poll yet.
      const size_t polled = links.size();
      if (fds[1].revents & POLLIN) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int s = c >= 0 ? connect_server() : -1;
        if (s >= 0) links.push_back({c, s, {}, false});
        else if (c >= 0) close(c);
      }
      for (size_t i = 0; i < polled; ++i) {
        Link& l = links[i];
        const pollfd& from_client = fds[2 + 2 * i];
        const pollfd& from_server = fds[3 + 2 * i];
        if (from_client.revents) {
          ssize_t n = read(l.client, buf, sizeof buf);
          if (n <= 0 || !send_all(l.server, buf, static_cast<size_t>(n))) l.gone = true;
        }
        if (from_server.revents) {
          ssize_t n = read(l.server, buf, sizeof buf);
          if (n <= 0) l.gone = true;
          else l.held.push_back({Clock::now() + delay_, std::string(buf, static_cast<size_t>(n))});
        }
        while (!l.held.empty() && l.held.front().due <= Clock::now()) {
          if (!send_all(l.client, l.held.front().bytes.data(), l.held.front().bytes.size())) l.gone = true;
          l.held.pop_front();
        }
      }
      // Backwards, so that an erase moves only links already looked at.
      for (size_t i = links.size(); i-- > 0;)
        if (links[i].gone) {
          close(links[i].client);
          close(links[i].server);
          links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (Link& l : links) {
      close(l.client);
      close(l.server);
    }
  }

  std::string server_socket_;
  std::chrono::steady_clock::duration delay_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace pulsetest
