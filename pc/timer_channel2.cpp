// Channel 2 and the speaker: the square wave, gated by port 61h bit 0 and passed to the speaker
// by bit 1.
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

void Pit::load_channel2(uint32_t count, uint64_t now) {
  Channel2& c = ch2_;
  c.count = count;
  bool was_waiting = c.waiting_for_count;
  c.waiting_for_count = false;
  if (!square_wave_mode(c.mode) || !gate2_) {
    c.output = SquareWave{now, 1, 0, 0, 0};
  } else if (was_waiting) {
    c.output = square_wave_at(now, count);
  } else {
    c.output = reloaded_at_half_end(c.output, now, count);
  }
  speaker_changed(now);
}

void Pit::set_speaker_bits(bool gate2, bool data, uint64_t now) {
  Channel2& c = ch2_;
  if (gate2 && !gate2_ && square_wave_mode(c.mode) && !c.waiting_for_count && c.count != 0)
    c.output = square_wave_at(now, c.count);
  else if (!gate2 && gate2_)
    c.output = SquareWave{now, 1, 0, 0, 0};
  gate2_ = gate2;
  data_ = data;
  speaker_changed(now);
}

void Pit::speaker_changed(uint64_t now) {
  SpeakerSegment next = data_ ? rebased(ch2_.output, now) : SpeakerSegment{now, 0, 0, 0, 0};
  if (rebased(timeline_.segments().back(), now) == next) return;
  timeline_.change(next);
}

}  // namespace pc
