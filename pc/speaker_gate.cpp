/*
 * Port 61h writes and channel 2 changes both end in follow, which tells the speaker only when the
 * cone's output differs.
 */
#include "pc/speaker_gate.h"

namespace pc {

void SpeakerGate::write(uint8_t value, uint64_t now) {
  port61_ = value;
  // The gate is set first because follow needs the wave it leaves.
  pit_.set_gate2((value & 1) != 0, now);
  follow(pit_.channel2_output(), now);
}

void SpeakerGate::channel2_changed(const SquareWave& wave, uint64_t now) { follow(wave, now); }

void SpeakerGate::follow(const SquareWave& wave, uint64_t now) {
  const bool data = (port61_ & 2) != 0;
  const SpeakerSegment next = data ? rebased(wave, now) : SpeakerSegment{now, 0, 0, 0, 0};
  // Both are described from now, so an earlier start alone is no change.
  if (rebased(cone_, now) == next) return;
  cone_ = next;
  speaker_.speaker_changed(SpeakerChange{
      .time_clocks = now,
      .gate = pit_.channel2_gate(),
      .data = data,
      .mode = pit_.channel2_mode(),
      .divisor = pit_.channel2_waiting_for_count() ? 0 : pit_.channel2_count(),
      .output = next,
  });
}

}  // namespace pc
