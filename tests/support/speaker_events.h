#pragma once
// The PC speaker's events as a test or a benchmark sees them: the exact schedule a message makes
// on the virtual PC, and a FIFO read as the events arrive, each stamped with the monotonic time
// of its arrival. Header-only, so the benchmarks can use it too.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/speaker/pc_speaker_tone.h"
#include "pc/machine.h"
#include "services/frame/frame.h"
#include "tests/support/bounded_wait.h"

namespace speakertest {

inline uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

inline int64_t clocks_ns(uint64_t clocks) {
  return static_cast<int64_t>(clocks / pc::kClocksPerSecond * 1000000000u +
                              clocks % pc::kClocksPerSecond * 1000000000u / pc::kClocksPerSecond);
}

struct ToneEvent {
  uint64_t clocks = 0;
  int32_t hz = 0;
};

// What a message sends, when: the tone events (one per change of what is heard) and the echo
// bytes written to standard output when it is not the console (line ends left out).
struct Schedule {
  std::vector<ToneEvent> events;
  std::vector<std::pair<uint64_t, char>> echo;
  uint64_t end_clocks = 0;
};

inline Schedule schedule_of(const std::string& message) {
  struct Quiet : pc::Clock, pc::DisplaySink, pc::Handles, pc::Keyboard, pc::Speaker {
    Schedule s;
    int32_t last = 0;
    void advance_to(uint64_t) override {}
    void display_event(const pc::DisplayEvent&) override {}
    uint16_t device_info(uint16_t) override { return 0x0002; }  // a file: the bytes are timed
    pc::WriteResult write_byte(uint16_t, uint8_t b, uint64_t t) override {
      if (b != '\r' && b != '\n') s.echo.emplace_back(t, static_cast<char>(b));
      return {};
    }
    void flush() override {}
    uint8_t wait_key() override { return 13; }
    void speaker_changed(const pc::SpeakerChange& c) override {
      const int32_t hz = host::sound::tone_hz_for(c);
      if (hz != last) s.events.push_back({c.time_clocks, hz});
      last = hz;
    }
  } q;
  pc::Config config;
  // The tail as the program is given it: the message alone, of which the PSP holds 126 characters.
  config.command_tail = message;
  pc::Machine m(config, pc::HostPorts{q, q, q, q, q});
  const pc::RunResult r = m.run(&start_program);
  q.s.end_clocks = r.end_clocks;
  return q.s;
}

// Real-time priority for the calling thread, where this process may have it: other work on the
// machine then does not stand between an event and the moment it is read. False where not.
inline bool take_real_time_priority() {
  sched_param p{};
  p.sched_priority = 10;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

// Whether a thread of this process may take it, asked of a thread made for the question.
inline bool can_take_real_time_priority() {
  bool allowed = false;
  std::thread([&allowed] { allowed = take_real_time_priority(); }).join();
  return allowed;
}

struct Arrival {
  uint64_t ns = 0;  // monotonic, when it was read
  input_event event{};
};

// A FIFO in dir, read from the moment it is made until its writer closes it (or stop()). Each
// event may be acted on as it arrives, from the reading thread.
class FifoRecorder {
 public:
  explicit FifoRecorder(const std::string& dir, std::function<void(const Arrival&)> on_event = {},
                        bool real_time = false)
      : path_(dir + "/speaker"), on_event_(std::move(on_event)) {
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    // Open now, so that the program finds its reader; without a writer yet this does not wait.
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this, real_time] {
      if (real_time) take_real_time_priority();
      read_all();
    });
  }
  ~FifoRecorder() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Waits until the writer has gone, or at most timeout_ms, past which it says so; then no more
  // is read.
  std::vector<Arrival> finish(int timeout_ms = 30000) {
    bounded::poll_for([this] { return done_.load(); }, "the end of what was written to " + path_,
                      std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(2));
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  std::vector<Arrival> so_far() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  // The reader goes away, as a consumer that quits would.
  void close_reader() {
    stop();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void read_all() {
    std::vector<char> partial;
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      const int n = poll(&p, 1, 20);
      if (n <= 0) continue;
      char buf[4096];
      const ssize_t got = read(fd_, buf, sizeof buf);
      const uint64_t at = now_ns();
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        // A writer came and went (the system reports a hang-up only then).
        if (p.revents & POLLHUP) break;
        continue;
      }
      partial.insert(partial.end(), buf, buf + got);
      while (partial.size() >= sizeof(input_event)) {
        Arrival a;
        a.ns = at;
        std::memcpy(&a.event, partial.data(), sizeof a.event);
        partial.erase(partial.begin(), partial.begin() + sizeof(input_event));
        {
          std::lock_guard<std::mutex> lock(mutex_);
          arrivals_.push_back(a);
        }
        if (on_event_) on_event_(a);
      }
    }
    done_ = true;
  }

  std::string path_;
  std::function<void(const Arrival&)> on_event_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

}  // namespace speakertest
