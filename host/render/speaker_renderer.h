#pragma once
// Turns the speaker's timeline into 16-bit PCM. A wave whose fundamental is below Nyquist is
// rendered edge by edge through the step buffer; a faster one (the silence carrier) cannot be
// heard and is taken at its mean, with the low-frequency effect of its first and last periods
// kept, so it comes out as silence without a threshold on level.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/render/step_buffer.h"
#include "host/render/speaker_timeline.h"

namespace host::sound {

class SpeakerRenderer {
 public:
  // amplitude: the output for a level of 1, as a fraction of full scale.
  explicit SpeakerRenderer(uint32_t rate_samples, double amplitude = 0.5);

  // Samples rendered and read out at a time by render_onto.
  static constexpr size_t kPiece = 4096;

  // Adds every level change before t. Segments wholly before t may be discarded afterwards.
  void render_until(const SpeakerTimeline& timeline, uint64_t t_clocks);
  // The rendering of the timeline up to t, read out a piece at a time onto the end of `out` (so
  // that the samples being made stay in the cache until they are read, and no piece is staged
  // on the way). What lies wholly before t is then forgotten.
  void render_onto(SpeakerTimeline& timeline, uint64_t t_clocks, std::vector<int16_t>& out);
  // Samples that are final now, and once rendered up to t.
  uint64_t samples_ready() const;
  uint64_t samples_ready_at(uint64_t t_clocks) const;
  // The sound has ended at t (rendered up to it): everything up to t and the last step's tail
  // becomes final.
  void end_at(uint64_t t_clocks);

  // Reads up to n final samples. Returns how many were read.
  size_t read(int16_t* out, size_t n);
  uint64_t samples_read() const { return steps_.samples_read(); }
  uint64_t rendered_clocks() const { return frontier_; }
  uint64_t steps_added() const { return steps_.steps_added(); }
  uint32_t rate_samples() const { return steps_.rate_samples(); }

  // Sample index at which time t is heard, and back (rounded down).
  uint64_t sample_at(uint64_t t_clocks) const;
  uint64_t clocks_at(uint64_t sample) const;

 private:
  struct Wave {
    pc::SpeakerSegment seg;
    bool carrier = false;  // fundamental at or above Nyquist: taken at its mean
    bool entered = false;
  };
  void enter(const pc::SpeakerSegment& seg);
  void leave(uint64_t end_clocks);
  void emit_edges(uint64_t from, uint64_t to);
  void impulse(uint64_t at, double area_clock_levels, uint32_t period);
  void step_to(uint64_t at, double level);
  void step_to_fixed(uint64_t at, int32_t level);

  StepBuffer steps_;
  double amplitude_;  // the output for a level of 1, as a fraction of full scale
  uint64_t frontier_ = 0;
  uint64_t final_until_ = 0;  // set by end_at
  int32_t level_ = 0;         // fixed-point level after every step added so far
  Wave cur_;
};

}  // namespace host::sound
