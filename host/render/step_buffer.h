#pragma once
// A band-limited step buffer. Level changes are placed at exact timer-clock times; each becomes a
// windowed-sinc step, so a square wave comes out without aliasing. Positions are kept as integer
// clocks and turned into samples only here, with the fraction carried into the kernel's phase, so
// nothing drifts however long the sound runs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::sound {

class StepBuffer {
 public:
  // Kernel length in samples and its half, the delay that centring costs.
  static constexpr int kTaps = 48;
  static constexpr int kHalf = kTaps / 2;
  // Carrier corrections may land this many samples behind the frontier.
  static constexpr int kLookBack = 3;

  StepBuffer(uint32_t rate_samples, uint64_t clocks_per_second);
  // Room for the steps of up to `samples` rendered before each read, taken at once: grown step
  // by step, the cells would be copied and the memory touched twice over.
  void reserve(size_t samples);

  // Levels are fixed-point in output units: kUnit to one step of the 16-bit output. Steps then
  // add up exactly, a return to rest is exactly zero however many steps came before, and the
  // output is the running sum rounded, with no scaling per sample.
  static constexpr int kUnitBits = 14;
  static constexpr int32_t kUnit = int32_t{1} << kUnitBits;
  // A level given as a fraction of full scale, in those units.
  static int32_t fixed(double fraction_of_full_scale) {
    return static_cast<int32_t>(std::llround(fraction_of_full_scale * 32768.0 * kUnit));
  }

  // Adds a change of level by delta (fixed-point) at an absolute time. The step's midpoint falls
  // at exactly time_clocks * rate / clocks_per_second samples.
  void add_step(uint64_t time_clocks, int32_t delta);

  // The number of samples from the start that are final once every step before frontier_clocks
  // has been added (and none will come earlier).
  uint64_t complete_until(uint64_t frontier_clocks) const;
  // The same when no step will ever come again: the last one's tail is included.
  uint64_t complete_after_end(uint64_t end_clocks) const;

  uint64_t samples_read() const { return read_; }
  // Reads up to n samples from samples_read() on, never past `until` (a count from the start).
  size_t read(int16_t* out, size_t n, uint64_t until);

  uint32_t rate_samples() const { return rate_; }
  // What the rendering cost: each step is a kernel's worth of additions.
  uint64_t steps_added() const { return steps_added_; }
  uint64_t clocks_per_second() const { return clocks_per_second_; }

 private:
  uint32_t rate_;
  uint64_t clocks_per_second_;
  uint64_t read_ = 0;           // samples handed out so far; cells_[head_] is this sample
  std::vector<int32_t> cells_;  // level differences not yet integrated
  size_t head_ = 0;
  int32_t level_ = 0;           // running sum up to the sample before read_
  uint64_t steps_added_ = 0;
};

}  // namespace host::sound
