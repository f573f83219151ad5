#pragma once
// The 8253/8254 interval timer: channel 0 raises IRQ0, channel 2 drives the speaker through
// port 61h. Ports 40h to 43h, and channel 2's gate input (port 61h bit 0). A write returns what it
// did to channel 2's output; the timer holds no one else's state.
#include <cstdint>
#include <limits>
#include <optional>

#include "pc/host_ports.h"

namespace pc {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// A channel's output in mode 3 as a function of time, in the form the speaker reports it.
// Levels are +1 and -1 here; the speaker data bit adds the 0 of an idle cone.
using SquareWave = SpeakerSegment;

// Half-cycles of a mode 3 count N (1 to 65536): high (N+1)/2 clocks, low N/2.
uint32_t high_half_clocks(uint32_t count);
uint32_t low_half_clocks(uint32_t count);
// A wave that begins a high half of `count` at t.
SquareWave square_wave_at(uint64_t t, uint32_t count);
// The output level at t (t at or after the wave's start).
int8_t level_at(const SquareWave& wave, uint64_t t);
// The end of the half-cycle in force at t; kNever for a constant output.
uint64_t half_end_at(const SquareWave& wave, uint64_t t);
// The same output, described from t on.
SquareWave rebased(const SquareWave& wave, uint64_t t);
// From t: the current half-cycle runs out, then halves of `count` follow without a break.
SquareWave reloaded_at_half_end(const SquareWave& wave, uint64_t t, uint32_t count);

class Pit {
 public:
  // Each returns channel 2's output from now on when the call changed it.
  std::optional<SquareWave> write(uint16_t port, uint8_t value, uint64_t now_clocks);
  std::optional<SquareWave> set_gate2(bool gate2, uint64_t now_clocks);
  uint8_t read(uint16_t port, uint64_t now_clocks);

  // The time of the next IRQ0 edge of channel 0 strictly after now; kNever while channel 0
  // waits for a count after a control word.
  uint64_t next_irq0_after(uint64_t now_clocks) const;
  // Channel 0's count as programmed: 1 to 65536.
  uint32_t channel0_count() const;
  // Channel 2's count: 1 to 65536, 0 before the first is written.
  uint32_t channel2_count() const;
  uint8_t channel2_mode() const { return ch2_.mode; }
  bool channel2_gate() const { return gate2_; }
  bool channel2_waiting_for_count() const { return ch2_.waiting_for_count; }
  // Channel 2's own output from its last change on (before the speaker data bit).
  const SquareWave& channel2_output() const { return ch2_.output; }

  // A real 8253 takes a new channel 0 count only at the end of the current half-cycle. Off, the
  // count restarts at the write, so the first fast tick comes one new period after it.
  bool channel0_reload_at_half_cycle = false;

 private:
  struct ByteLoader {
    uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
    uint8_t pending_low = 0;
    bool low_written = false;
    // Returns true when a whole count has arrived in `count` (0 meaning 65536).
    bool take(uint8_t value, uint32_t& count);
  };
  struct Channel0 {
    uint32_t count = 65536;
    // IRQ0 edges fall at origin + k * count, k >= 0. Before origin the output is high until
    // high_until, then low: the half-cycles that lead up to the first edge of a new count.
    uint64_t origin = 65536;
    uint64_t high_until = 32768;
    bool waiting_for_count = false;
    ByteLoader loader;
  } ch0_;
  struct Channel2 {
    uint8_t mode = 3;
    bool waiting_for_count = true;
    uint32_t count = 0;  // 0 until a count has been written
    ByteLoader loader;
    SquareWave output{0, 1, 0, 0, 0};  // constant high, as after power-on
  } ch2_;
  bool gate2_ = false;

  std::optional<SquareWave> control_word(uint8_t value, uint64_t now);
  void load_channel0(uint32_t count, uint64_t now);
  std::optional<SquareWave> load_channel2(uint32_t count, uint64_t now);
  // Channel 2's output is now `output`: returned when it differs from what was in force.
  std::optional<SquareWave> channel2_becomes(const SquareWave& output, uint64_t now);
};

}  // namespace pc
