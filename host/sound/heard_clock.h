#pragma once
// What the listener has heard, as virtual time, one clock for each kind of output: a device (its
// own count of what it has played), the monotonic clock (no device), and a file (no listener:
// everything is heard at once). Each is told the time; none reads a clock itself.
#include <cstdint>
#include <limits>

#include "host/sound/speaker_renderer.h"

namespace host::sound {

// Virtual time base_clocks was heard at base_ns; it runs on with the monotonic clock and stands
// still while paused (a stop).
class MonotonicHeard {
 public:
  void start(uint64_t clocks, uint64_t now_ns);
  uint64_t heard(uint64_t now_ns) const;
  void pause(uint64_t now_ns);
  void resume(uint64_t now_ns);
  // Nothing was heard for this long (a device that kept us waiting before it failed to open).
  void hold_back(uint64_t ns) { base_ns_ += ns; }

 private:
  uint64_t base_clocks_ = 0;
  uint64_t base_ns_ = 0;
  bool paused_ = false;
  uint64_t paused_clocks_ = 0;
};

// A device: heard is what it played, that is what it was given less what it still holds. One
// that holds sound and plays none of it for stall_ns has failed.
class DeviceHeard {
 public:
  struct Reading {
    uint64_t heard_clocks = 0;
    bool stalled = false;
  };
  explicit DeviceHeard(uint64_t stall_ns) : stall_ns_(stall_ns) {}
  // The device was just opened, or taken up again: a wait for it to start begins now.
  void restart(uint64_t now_ns);
  Reading read(uint64_t now_ns, uint64_t sent_samples, uint64_t pending_samples,
               const SpeakerRenderer& renderer);
  // Where the listener was at the last reading, and when: the clock carries on from there.
  uint64_t last_clocks() const { return last_clocks_; }
  uint64_t last_ns() const { return last_ns_; }
  void set_last(uint64_t clocks) { last_clocks_ = clocks; }

 private:
  uint64_t stall_ns_;
  uint64_t last_clocks_ = 0;
  uint64_t last_ns_ = 0;
  uint64_t progress_ns_ = 0;  // when it last played something
};

constexpr uint64_t kFileHeard = std::numeric_limits<uint64_t>::max();

uint64_t clocks_to_ns(uint64_t clocks);
uint64_t ns_to_clocks(uint64_t ns);

}  // namespace host::sound
