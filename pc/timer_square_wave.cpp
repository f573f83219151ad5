// Mode 3 of the interval timer: the square wave as a function of time.
//
//   count N:   ┌──── (N+1)/2 ────┐              ┌──── ...
//              │                 │              │
//           ───┘                 └──── N/2 ─────┘
//
// | phase     | output | length      | next                                   |
// |-----------|--------|-------------|----------------------------------------|
// | high half | high   | (N+1)/2     | low half; a new count loads here       |
// | low half  | low    | N/2         | high half; a new count loads here      |
//
// Odd counts give the uneven wave of the real chip; a count of 1 is undefined there and is
// kept as a steady high output.
#include "pc/pit.h"

namespace pc {

uint32_t high_half_clocks(uint32_t count) { return (count + 1) / 2; }
uint32_t low_half_clocks(uint32_t count) { return count / 2; }

namespace {

SquareWave steady(uint64_t t, int8_t level) { return SquareWave{t, level, 0, 0, 0}; }

// Where the alternation after the first half-cycle stands at t.
struct Phase {
  int8_t level;
  uint64_t half_end;
};

Phase phase_at(const SquareWave& w, uint64_t t) {
  if (w.constant()) return {w.start_level, kNever};
  uint64_t since = t > w.start_clocks ? t - w.start_clocks : 0;
  if (since < w.first_half_clocks) return {w.start_level, w.start_clocks + w.first_half_clocks};
  since -= w.first_half_clocks;
  int8_t next = static_cast<int8_t>(-w.start_level);
  uint64_t first = next > 0 ? w.high_clocks : w.low_clocks;
  uint64_t period = static_cast<uint64_t>(w.high_clocks) + w.low_clocks;
  uint64_t cycle_start = w.start_clocks + w.first_half_clocks + since / period * period;
  uint64_t pos = since % period;
  if (pos < first) return {next, cycle_start + first};
  return {static_cast<int8_t>(-next), cycle_start + period};
}

}  // namespace

SquareWave square_wave_at(uint64_t t, uint32_t count) {
  if (count < 2) return steady(t, 1);
  return SquareWave{t, 1, high_half_clocks(count), high_half_clocks(count), low_half_clocks(count)};
}

int8_t level_at(const SquareWave& wave, uint64_t t) { return phase_at(wave, t).level; }

uint64_t half_end_at(const SquareWave& wave, uint64_t t) { return phase_at(wave, t).half_end; }

SquareWave rebased(const SquareWave& wave, uint64_t t) {
  Phase p = phase_at(wave, t);
  if (wave.constant()) return steady(t, p.level);
  return SquareWave{t, p.level, static_cast<uint32_t>(p.half_end - t), wave.high_clocks,
                    wave.low_clocks};
}

SquareWave reloaded_at_half_end(const SquareWave& wave, uint64_t t, uint32_t count) {
  if (count < 2) return steady(t, 1);
  if (wave.constant()) return square_wave_at(t, count);
  Phase p = phase_at(wave, t);
  return SquareWave{t, p.level, static_cast<uint32_t>(p.half_end - t), high_half_clocks(count),
                    low_half_clocks(count)};
}

}  // namespace pc
