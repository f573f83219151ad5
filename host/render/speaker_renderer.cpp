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
  double q = 0;
  double mean = 0;
  double moment = 0;  // first moment of (level - mean) over one period, divided by the period
};

Period period_of(const pc::SpeakerSegment& s) {
  Period p;
  p.clocks = s.high_clocks + s.low_clocks;
  p.q = -static_cast<double>(s.start_level);
  p.len1 = p.q > 0 ? s.high_clocks : s.low_clocks;
  if (p.clocks == 0) return p;
  const double P = p.clocks, L1 = p.len1;
  p.mean = p.q * (2 * L1 - P) / P;
  p.moment = (p.q * (2 * L1 * L1 - P * P) / 2 - p.mean * P * P / 2) / P;
  return p;
}

}  // namespace

SpeakerRenderer::SpeakerRenderer(uint32_t rate, double amplitude)
    : steps_(rate, pc::kClocksPerSecond),
      amplitude_(amplitude) {
  cur_.entered = true;  // the timeline starts at rest, as this does
  steps_.reserve(kPiece);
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

// A short box of the given area: to the band below Nyquist it is an impulse.
void SpeakerRenderer::impulse(uint64_t at, double area, uint32_t period) {
  if (area == 0) return;
  const uint64_t hw = std::max<uint32_t>(1, period / 4);
  const uint64_t left = at >= hw ? at - hw : 0;
  const uint64_t right = at + hw;
  const int32_t h = StepBuffer::fixed(area / static_cast<double>(right - left) * amplitude_);
  steps_.add_step(left, h);
  steps_.add_step(right, -h);
}

void SpeakerRenderer::enter(const pc::SpeakerSegment& seg) {
  const uint64_t at = std::max(seg.start_clocks, frontier_);
  leave(at);
  cur_.seg = seg;
  cur_.entered = true;
  const uint64_t period = uint64_t{seg.high_clocks} + seg.low_clocks;
  cur_.carrier = !seg.constant() &&
                 (seg.high_clocks == 0 || seg.low_clocks == 0 ||
                  period * steps_.rate_samples() <= 2 * pc::kClocksPerSecond);
  step_to(at, seg.start_level);
}

// The carrier was stood in for by its mean over whole periods; what its last, partial period
// and the edges of the run of periods do below Nyquist is put back here.
void SpeakerRenderer::leave(uint64_t end) {
  const pc::SpeakerSegment& s = cur_.seg;
  if (s.constant() || !cur_.carrier) return;
  const uint64_t a = s.start_clocks + s.first_half_clocks;
  if (end <= a) return;
  const Period p = period_of(s);
  if (p.clocks == 0) return;
  const uint64_t b = a + (end - a) / p.clocks * p.clocks;
  impulse(b, p.moment, p.clocks);
  step_to(b, p.q);
  if (b + p.len1 < end) step_to(b + p.len1, -p.q);
}

void SpeakerRenderer::emit_edges(uint64_t from, uint64_t to) {
  const pc::SpeakerSegment& s = cur_.seg;
  if (s.constant() || to <= from) return;
  const uint64_t a = s.start_clocks + s.first_half_clocks;
  if (to <= a) return;
  const Period p = period_of(s);
  if (cur_.carrier) {
    if (a >= from) {
      step_to(a, p.mean);
      impulse(a, -p.moment, p.clocks);
    }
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

uint64_t SpeakerRenderer::samples_ready() const { return samples_ready_at(frontier_); }

uint64_t SpeakerRenderer::samples_ready_at(uint64_t t) const {
  return std::max(steps_.complete_until(std::max(t, frontier_)), final_until_);
}

void SpeakerRenderer::end_at(uint64_t t) {
  final_until_ = std::max(final_until_, steps_.complete_after_end(std::max(t, frontier_)));
}

size_t SpeakerRenderer::read(int16_t* out, size_t n) {
  return steps_.read(out, n, samples_ready());
}

// A piece at a time, so that no more than a piece's worth of steps waits in the step buffer.
void SpeakerRenderer::render_onto(SpeakerTimeline& timeline, uint64_t t, std::vector<int16_t>& out) {
  const uint64_t piece = clocks_at(kPiece);
  for (uint64_t at = rendered_clocks();;) {
    at = std::min(t, at + piece);
    render_until(timeline, at);
    const uint64_t ready = samples_ready();
    if (ready > samples_read()) {
      const size_t old = out.size();
      out.resize(old + static_cast<size_t>(ready - samples_read()));
      read(out.data() + old, out.size() - old);
    }
    if (at >= t) break;
  }
  timeline.discard_before(t);
}

}  // namespace host::sound
