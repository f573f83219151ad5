#pragma once
// What the listener has heard, as virtual time, one clock for each kind of output: a device (its
// own count of what it has played), the monotonic clock (no device), and a file (no listener:
// everything is heard at once). Each is told the time; none reads a clock itself.
#include <cstdint>
#include <limits>

#include "host/render/speaker_renderer.h"

namespace host::sound {

// Virtual time base_clocks was heard at base_ns; it runs on with the monotonic clock and stands
// still while paused (a stop).
class MonotonicHeard {
 public:
  void start(uint64_t clocks, uint64_t now_ns);
  uint64_t heard(uint64_t now_ns) const;
  // The first monotonic moment at which heard() reaches clocks; kNever while paused.
  uint64_t moment_of(uint64_t clocks) const;
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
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

// A device: heard is what it played, that is what it was given less what it still holds, while
// it keeps pace. The listener's time is the program's time: once the device falls behind the
// monotonic clock carried on from the last moment it kept pace (a suspended sink, a stopped
// server), that clock is the listener's, so the message is not stretched. The device then
// catches up (what it missed is skipped) as soon as it plays again or runs dry, or is given up
// when it has played nothing for give_up_ns.
class DeviceHeard {
 public:
  enum class Action {
    none,
    catch_up,  // drop what it holds and go on from heard_clocks (restart_at)
    give_up,   // it has played nothing for too long: carry on without it
  };
  struct Reading {
    uint64_t heard_clocks = 0;
    Action action = Action::none;
  };
  // A device this far behind the monotonic clock has stopped taking sound.
  static constexpr uint64_t kBehindClocks = 1193180 / 5;  // 200 ms

  explicit DeviceHeard(uint64_t give_up_ns) : give_up_ns_(give_up_ns) {}
  // The device was just opened, or taken up again: it starts from last_clocks(), and until it
  // first plays on from there (a start can take a while) its count is the listener's.
  void restart(uint64_t now_ns);
  Reading read(uint64_t now_ns, uint64_t sent_samples, uint64_t pending_samples,
               const SpeakerRenderer& renderer);
  // It was caught up: it holds nothing, and what it is given next is heard from clocks on. The
  // listener's time goes on by the clock meanwhile, not waiting for it to start again.
  void caught_up(uint64_t clocks, uint64_t now_ns);
  // Where the listener was at the last reading, and when: the clock carries on from there.
  uint64_t last_clocks() const { return last_clocks_; }
  uint64_t last_ns() const { return last_ns_; }
  void set_last(uint64_t clocks) { last_clocks_ = clocks; }
  // Behind the listener: it is given nothing until it catches up, as it would only be skipped.
  bool behind() const { return behind_; }
  // It has played on from where it started: until then nothing from last_clocks() on is heard.
  bool playing() const { return started_; }

 private:
  uint64_t give_up_ns_;
  uint64_t last_clocks_ = 0;
  uint64_t last_ns_ = 0;
  uint64_t last_device_ = 0;    // its own count at the last reading
  uint64_t anchor_clocks_ = 0;  // it last kept pace here,
  uint64_t anchor_ns_ = 0;      // at this time
  bool started_ = false;
  bool behind_ = false;
  uint64_t behind_since_ns_ = 0;
};

constexpr uint64_t kFileHeard = std::numeric_limits<uint64_t>::max();

uint64_t clocks_to_ns(uint64_t clocks);
uint64_t ns_to_clocks(uint64_t ns);
// The fewest nanoseconds whose ns_to_clocks reaches clocks.
uint64_t clocks_to_ns_up(uint64_t clocks);

}  // namespace host::sound
