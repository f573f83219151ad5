// Channel 2: the square wave, gated by port 61h bit 0 (the machine passes it to the speaker while
// bit 1 is set).
//
// | event                | channel 2 output                                         |
// |----------------------|----------------------------------------------------------|
// | control word         | high, waiting for a count                                |
// | first count, gate on | starts at once with a high half                          |
// | later count          | current half runs out, then halves of the new count      |
// | gate off             | high, stopped                                            |
// | gate on again        | restarts with a high half of the count it holds          |
//
// Only mode 3 is modelled; in the other modes the output stays high.
#include "pc/pit.h"

namespace pc {

namespace {
bool square_wave_mode(uint8_t mode) { return mode == 3; }
}  // namespace

std::optional<SquareWave> Pit::load_channel2(uint32_t count, uint64_t now) {
  Channel2& c = ch2_;
  c.count = count;
  bool was_waiting = c.waiting_for_count;
  c.waiting_for_count = false;
  if (!square_wave_mode(c.mode) || !gate2_) return channel2_becomes(SquareWave{now, 1, 0, 0, 0}, now);
  if (was_waiting) return channel2_becomes(square_wave_at(now, count), now);
  return channel2_becomes(reloaded_at_half_end(c.output, now, count), now);
}

std::optional<SquareWave> Pit::set_gate2(bool gate2, uint64_t now) {
  const Channel2& c = ch2_;
  const bool was = gate2_;
  gate2_ = gate2;
  if (gate2 && !was && square_wave_mode(c.mode) && !c.waiting_for_count && c.count != 0)
    return channel2_becomes(square_wave_at(now, c.count), now);
  if (!gate2 && was) return channel2_becomes(SquareWave{now, 1, 0, 0, 0}, now);
  return std::nullopt;
}

}  // namespace pc
