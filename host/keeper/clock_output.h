#pragma once
// No device: the monotonic clock is the listener's, and what the speaker did is only forgotten.
#include "host/keeper/heard_clock.h"
#include "host/keeper/output.h"

namespace host::sound {

class ClockOutput : public Output {
 public:
  explicit ClockOutput(KeeperParts& parts) : parts_(parts) {}

  void take_over(uint64_t heard_clocks, uint64_t now_ns) override { heard_.start(heard_clocks, now_ns); }
  void reached(uint64_t t) override { parts_.timeline.discard_before(t); }
  Heard listen() override { return {heard_.heard(parts_.clock.now_ns()), false}; }
  uint64_t end_at(uint64_t t) override { return t; }
  // A stop does not count as heard.
  void silence() override { heard_.pause(parts_.clock.now_ns()); }
  void resume() override { heard_.resume(parts_.clock.now_ns()); }

 protected:
  KeeperParts& parts_;

 private:
  MonotonicHeard heard_;
};

}  // namespace host::sound
