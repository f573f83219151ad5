#pragma once
// Where a playback stream stands, as every device back-end keeps it: measure how much of what was
// written is still to be heard, then count that down by the clock (and up by what is written)
// until the next measure. Asking a server or a plugin costs a round trip or a lock; the clock
// costs nothing and parts from a sound card's by well under a millisecond a second.
#include <algorithm>
#include <cstdint>

namespace host::sound {

class StreamPosition {
 public:
  explicit StreamPosition(uint32_t rate_samples = 48000) : rate_(rate_samples) {}

  // At now_ns, `unheard` samples were still to be heard; running: being played, rather than held
  // (a stream that has not started yet).
  void measure(uint64_t now_ns, int64_t unheard, bool running = true) {
    measured_ns_ = now_ns;
    measured_ = unheard;
    running_ = running;
    written_since_ = 0;
  }
  void wrote(int64_t samples) { written_since_ += samples; }

  // Samples still to be heard at now_ns (not before the last measure).
  int64_t unheard_at(uint64_t now_ns) const {
    const int64_t left = measured_ + written_since_;
    if (!running_ || now_ns <= measured_ns_) return std::max<int64_t>(0, left);
    const auto played = static_cast<int64_t>((now_ns - measured_ns_) * rate_ / 1000000000);
    return std::max<int64_t>(0, left - played);
  }

  uint64_t measured_ns() const { return measured_ns_; }
  int64_t measured() const { return measured_; }
  bool running() const { return running_; }

 private:
  uint32_t rate_;
  uint64_t measured_ns_ = 0;
  int64_t measured_ = 0;
  bool running_ = true;
  int64_t written_since_ = 0;
};

}  // namespace host::sound
