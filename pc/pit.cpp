#include "pc/pit.h"

namespace pc {

// TODO(tone helper): the full channel models and the speaker timeline.
void Pit::write(uint16_t port, uint8_t value, uint64_t now) {
  if (port == 0x40) {
    if (!ch0_.low_written) {
      ch0_.pending_low = value;
      ch0_.low_written = true;
    } else {
      uint32_t c = static_cast<uint32_t>(ch0_.pending_low | (value << 8));
      ch0_.count = c == 0 ? 65536 : c;
      ch0_.origin_clocks = now;
      ch0_.low_written = false;
    }
  }
}

uint8_t Pit::read(uint16_t, uint64_t) { return 0; }

void Pit::set_speaker_bits(bool gate2, bool data, uint64_t) {
  gate2_ = gate2;
  data_ = data;
}

uint64_t Pit::next_irq0_after(uint64_t now) const {
  uint64_t k = (now - ch0_.origin_clocks) / ch0_.count + 1;
  return ch0_.origin_clocks + k * ch0_.count;
}

uint32_t Pit::channel0_count() const { return ch0_.count; }
uint32_t Pit::channel2_count() const { return ch2_.count; }

}  // namespace pc
