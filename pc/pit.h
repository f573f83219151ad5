#pragma once
// The 8253/8254 interval timer: channel 0 raises IRQ0, channel 2 drives the speaker through
// port 61h. Ports 40h to 43h; the speaker gate and data bits come from port 61h.
#include <cstdint>

#include "pc/speaker_timeline.h"

namespace pc {

class Pit {
 public:
  explicit Pit(SpeakerTimeline& timeline) : timeline_(timeline) {}

  void write(uint16_t port, uint8_t value, uint64_t now_clocks);
  uint8_t read(uint16_t port, uint64_t now_clocks);
  // Port 61h bit 0 (channel 2 gate) and bit 1 (speaker data).
  void set_speaker_bits(bool gate2, bool data, uint64_t now_clocks);

  // The time of the next IRQ0 edge of channel 0 strictly after now.
  uint64_t next_irq0_after(uint64_t now_clocks) const;
  // Channel 0's count as programmed: 1 to 65536.
  uint32_t channel0_count() const;
  uint32_t channel2_count() const;

 private:
  SpeakerTimeline& timeline_;
  // The channel models are this class's own; see pit.cpp.
  struct Channel0 {
    uint32_t count = 65536;
    uint64_t origin_clocks = 0;  // an IRQ0 edge falls at origin + k * count
    uint8_t pending_low = 0;
    bool low_written = false;
  } ch0_;
  struct Channel2 {
    uint8_t mode = 3;
    bool waiting_for_count = true;
    uint32_t count = 0;
    uint8_t pending_low = 0;
    bool low_written = false;
  } ch2_;
  bool gate2_ = false;
  bool data_ = false;
};

}  // namespace pc
