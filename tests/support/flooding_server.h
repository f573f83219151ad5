#pragma once
// A PulseAudio server that never stops sending: a proxy on a socket of its own that passes
// everything on both ways, and between the real server's frames fills the client's socket with
// frames of sound for a record stream the client never made (which a client reads and drops) as
// fast as the client takes them. A client that reads until the socket is empty never finds it so.
// Header-only, for tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/unix_socket.h"

namespace pulsetest {

class FloodingServer {
 public:
  // server_socket: the real server's; socket_path: where clients reach this one.
  FloodingServer(const std::string& server_socket, const std::string& socket_path)
      : server_socket_(server_socket) {
    listener_ = listen_unix(socket_path);
    if (listener_ < 0) return;
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    // One frame of sound, sent again and again: its header (length, channel, offset, flags, in
    // network order) and 64 KiB of silence.
    constexpr uint32_t kPayload = 64 * 1024;
    flood_.assign(kHeader + kPayload, '\0');
    const uint32_t header[5] = {htonl(kPayload), htonl(kNoSuchChannel), 0, 0, 0};
    std::memcpy(flood_.data(), header, kHeader);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodingServer() {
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
  // Bytes of flood the clients have been sent so far.
  uint64_t flooded() const { return flooded_.load(); }

 private:
  static constexpr size_t kHeader = 20;
  static constexpr uint32_t kNoSuchChannel = 4242;

  struct Link {
    int client = -1, server = -1;
    std::string from_server;  // not yet a whole frame
    std::string out;          // to the client, under way
    size_t out_at = 0;
    bool gone = false;
  };

  int connect_server() const { return connect_unix(server_socket_); }

  // The next thing for the client once the last is out: a whole frame of the server's when one
  // has come, else a frame of flood.
  void next_out(Link& l) {
    l.out.clear();
    l.out_at = 0;
    if (l.from_server.size() >= kHeader) {
      uint32_t length = 0;
      std::memcpy(&length, l.from_server.data(), 4);
      const size_t whole = kHeader + ntohl(length);
      if (l.from_server.size() >= whole) {
        l.out = l.from_server.substr(0, whole);
        l.from_server.erase(0, whole);
        return;
      }
    }
    l.out = flood_;
    flooded_ += flood_.size();
  }

  void serve() {
    std::vector<Link> links;
    char buf[65536];
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (Link& l : links) {
        fds.push_back({l.client, POLLIN | POLLOUT, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents) break;
      const size_t polled = links.size();
      if (fds[1].revents & POLLIN) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        int s = c >= 0 ? connect_server() : -1;
        if (s >= 0) links.push_back({c, s, {}, {}, 0, false});
        else if (c >= 0) close(c);
      }
      for (size_t i = 0; i < polled; ++i) {
        Link& l = links[i];
        const short to_client = fds[2 + 2 * i].revents;
        const short from_server = fds[3 + 2 * i].revents;
        if (to_client & POLLIN) {
          ssize_t n = recv(l.client, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) ||
              (n > 0 && !send_all(l.server, buf, static_cast<size_t>(n))))
            l.gone = true;
        }
        if (from_server) {
          ssize_t n = read(l.server, buf, sizeof buf);
          if (n <= 0) l.gone = true;
          else l.from_server.append(buf, static_cast<size_t>(n));
        }
        if (to_client & (POLLERR | POLLHUP)) l.gone = true;
        // As much as the client's socket takes now, frame after frame.
        while (!l.gone && (to_client & POLLOUT)) {
          if (l.out_at == l.out.size()) next_out(l);
          ssize_t w = send(l.client, l.out.data() + l.out_at, l.out.size() - l.out_at,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0 && errno == EAGAIN) break;
          if (w <= 0) {
            l.gone = true;
            break;
          }
          l.out_at += static_cast<size_t>(w);
        }
      }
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
  std::string flood_;
  std::atomic<uint64_t> flooded_{0};
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace pulsetest
