#pragma once
// A sink's monitor read as it arrives, each sample stamped with the monotonic time it was heard:
// parec's raw stream, where each read tells when its last sample was heard at the latest, and
// the least delayed read fixes the time of sample 0. Header-only, for tests and benchmarks.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"

namespace pulsetest {

inline uint64_t steady_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct Stamped {
  std::vector<int16_t> samples;
  uint64_t origin_ns = UINT64_MAX;  // monotonic time at which sample 0 was heard
  uint32_t rate = 48000;
  uint64_t heard_ns(uint64_t sample) const { return origin_ns + sample * 1000000000ull / rate; }
};

class StampedRecording {
 public:
  StampedRecording(const std::vector<std::string>& env, const std::string& sink) {
    child_ = spawn({absolute_program("parec"), "-d" + sink + ".monitor", "--format=s16le",
                    "--rate=48000", "--channels=1", "--raw", "--latency-msec=2"},
                   env, true);
    reader_ = std::thread([this] { read(); });
  }
  ~StampedRecording() { stop(); }
  // SIGINT, then what was heard.
  const Stamped& stop() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGINT);
      wait_for(child_.pid, nullptr, "parec sent SIGINT");
      child_.pid = -1;
      reader_.join();
    }
    return rec_;
  }

 private:
  void read() {
    char buf[4096];
    std::string carry;
    for (;;) {
      ssize_t n = ::read(child_.out, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const uint64_t t = steady_ns();
      carry.append(buf, static_cast<size_t>(n));
      const size_t whole = carry.size() / 2;
      for (size_t i = 0; i < whole; ++i)
        rec_.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(carry[2 * i]) |
                                                    (static_cast<uint8_t>(carry[2 * i + 1]) << 8)));
      carry.erase(0, whole * 2);
      const uint64_t back = rec_.samples.size() * 1000000000ull / rec_.rate;
      if (t > back) rec_.origin_ns = std::min(rec_.origin_ns, t - back);
    }
    close(child_.out);
  }

  Spawned child_;
  std::thread reader_;
  Stamped rec_;
};

}  // namespace pulsetest
