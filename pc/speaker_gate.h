#pragma once
// Port 61h: bit 0 gates timer channel 2, bit 1 passes its output on to the speaker's cone. What
// the cone does is reported to the host's speaker each time it changes, at the clock it changes.
#include <cstdint>

#include "pc/host_ports.h"
#include "pc/pit.h"

namespace pc {

class SpeakerGate {
 public:
  SpeakerGate(Pit& pit, Speaker& speaker) : pit_(pit), speaker_(speaker) {}

  void write(uint8_t value, uint64_t now_clocks);  // OUT 61h
  uint8_t read() const { return port61_; }          // IN 61h
  // A write to channel 2 changed its output to `wave`.
  void channel2_changed(const SquareWave& wave, uint64_t now_clocks);

 private:
  void follow(const SquareWave& wave, uint64_t now);

  Pit& pit_;
  Speaker& speaker_;
  uint8_t port61_ = 0;
  SpeakerSegment cone_{};  // what the cone does, as last reported
};

}  // namespace pc
