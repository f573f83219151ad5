#include "host/render/speaker_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pc/host_ports.h"

namespace host::sound {
namespace {

// The periodic part of a wave after its first half-cycle: a part of level q for len1 clocks,
// then -q for the rest of the period.
struct Period {
  uint32_t clocks = 0;
  uint32_t len1 = 0;
  int8_t q = 0;
};

Period period_of(const pc::SpeakerSegment& s) {
  Period p;
  p.clocks = s.high_clocks + s.low_clocks;
  p.q = static_cast<int8_t>(-s.start_level);
  p.len1 = p.q > 0 ? s.high_clocks : s.low_clocks;
  return p;
}

}  // namespace

SpeakerRenderer::SpeakerRenderer(uint32_t rate, double amplitude)
    : steps_(rate, pc::kClocksPerSecond),
      amplitude_(amplitude) {
  cur_.entered = true;  // the timeline starts at rest, as this does
}

uint64_t SpeakerRenderer::sample_at(uint64_t t) const {
  return t * steps_.rate_samples() / pc::kClocksPerSecond;
}

uint64_t SpeakerRenderer::clocks_at(uint64_t sample) const {
  return sample * pc::kClocksPerSecond / steps_.rate_samples();
}

void SpeakerRenderer::step_to(uint64_t at, double level) {
  step_to_fixed(at, StepBuffer::fixed(level * amplitude_));
}

void SpeakerRenderer::step_to_fixed(uint64_t at, int32_t level) {
  steps_.add_step(at, level - level_);
  level_ = level;
}

void SpeakerRenderer::enter(const pc::SpeakerSegment& seg) {
  const uint64_t at = std::max(seg.start_clocks, frontier_);
  cur_.seg = seg;
  cur_.entered = true;
  step_to(at, seg.start_level);
}

void SpeakerRenderer::emit_edges(uint64_t from, uint64_t to) {
  const pc::SpeakerSegment& s = cur_.seg;
  if (s.constant() || to <= from) return;
  const uint64_t a = s.start_clocks + s.first_half_clocks;
  if (to <= a) return;
  const Period p = period_of(s);
  if (p.len1 == 0 || p.len1 == p.clocks) {  // a count of 1: one half has no length
    if (a >= from) step_to(a, p.len1 ? p.q : -p.q);
    return;
  }
  if (a >= from) step_to(a, p.q);
  const uint64_t x = std::max(from, a);
  for (uint64_t k = (x - a) / p.clocks;; ++k) {
    const uint64_t start = a + k * p.clocks;
    if (start >= to) break;
    if (k > 0 && start >= from) step_to(start, p.q);
    const uint64_t mid = start + p.len1;
    if (mid >= to) break;
    if (mid >= from) step_to(mid, -p.q);
  }
}

void SpeakerRenderer::render_until(const SpeakerTimeline& timeline, uint64_t t) {
  const auto& segs = timeline.segments();
  if (t <= frontier_ || segs.empty()) return;
  size_t i = 0;
  while (i + 1 < segs.size() && segs[i + 1].start_clocks <= frontier_) ++i;
  while (frontier_ < t) {
    const pc::SpeakerSegment& s = segs[i];
    if (s.start_clocks <= frontier_ &&
        !(cur_.entered && cur_.seg == s))
      enter(s);
    const uint64_t next = i + 1 < segs.size()
                              ? std::max(segs[i + 1].start_clocks, frontier_)
                              : std::numeric_limits<uint64_t>::max();
    const uint64_t end = std::min(next, t);
    emit_edges(frontier_, end);
    frontier_ = end;
    if (end == next) ++i;
  }
}

uint64_t SpeakerRenderer::samples_ready() const {
  return std::max(steps_.complete_until(frontier_), final_until_);
}

void SpeakerRenderer::end_at(uint64_t t) {
  final_until_ = std::max(final_until_, steps_.complete_after_end(std::max(t, frontier_)));
}

size_t SpeakerRenderer::read(int16_t* out, size_t n) {
  return steps_.read(out, n, samples_ready());
}

}  // namespace host::sound
