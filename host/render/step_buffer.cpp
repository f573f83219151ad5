#include "host/render/step_buffer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/render/step_kernel.h"

namespace host::sound {
namespace {

constexpr int kPhases = kStepPhases;
static_assert(StepBuffer::kTaps == kStepTaps);
constexpr size_t kGrowth = 2048;

}  // namespace

StepBuffer::StepBuffer(uint32_t rate, uint64_t clocks_per_second)
    : rate_(rate), clocks_per_second_(clocks_per_second) {}

void StepBuffer::reserve(size_t samples) {
  cells_.reserve(samples + kTaps + kLookBack + kGrowth);
}

void StepBuffer::add_step(uint64_t t, int32_t delta) {
  if (delta == 0) return;
  ++steps_added_;
  const uint64_t num = t * rate_;
  const int64_t whole = static_cast<int64_t>(num / clocks_per_second_);
  const double frac =
      static_cast<double>(num % clocks_per_second_) / static_cast<double>(clocks_per_second_);
  const double phase = frac * kPhases;
  const int j = std::min(static_cast<int>(phase), kPhases - 1);
  const float a = static_cast<float>(phase - j);
  const float* r0 = &kStepKernel[static_cast<size_t>(j) * kTaps];
  const float* r1 = r0 + kTaps;
  const float d = static_cast<float>(delta);

  // Tap k lands on sample whole - kHalf + 1 + k. Taps before what was read out go into the
  // running level, so the step's height is never lost.
  const int64_t first = whole - kHalf + 1;
  const int64_t base = static_cast<int64_t>(read_);
  const int64_t end = first + kTaps;
  // Room is made a block at a time: cells past the last step stay zero, which the reader
  // takes for a level that does not change.
  const size_t live = cells_.size() - head_;
  if (end > base && static_cast<size_t>(end - base) > live)
    cells_.resize(head_ + static_cast<size_t>(end - base) + kGrowth, 0);
  int32_t placed = 0;
  int k = 0;
  for (; k < kTaps - 1 && first + k < base; ++k) {
    const int32_t v = static_cast<int32_t>(d * (r0[k] + a * (r1[k] - r0[k])));
    placed += v;
    level_ += v;
  }
  if (k < kTaps - 1) {
    // The usual case, every tap ahead of the reader: a straight loop the compiler vectorises.
    int32_t* cell = cells_.data() + head_ + static_cast<size_t>(first - base);
    for (; k < kTaps - 1; ++k) {
      const int32_t v = static_cast<int32_t>(d * (r0[k] + a * (r1[k] - r0[k])));
      placed += v;
      cell[k] += v;
    }
  }
  // The last tap takes what rounding left over, so levels add up exactly.
  const int32_t v = delta - placed;
  const int64_t at = first + kTaps - 1;
  if (at < base)
    level_ += v;
  else
    cells_[head_ + static_cast<size_t>(at - base)] += v;
}

uint64_t StepBuffer::complete_until(uint64_t frontier) const {
  const uint64_t whole = frontier * rate_ / clocks_per_second_;
  const uint64_t held = kHalf + kLookBack;
  return whole > held ? whole - held : 0;
}

uint64_t StepBuffer::complete_after_end(uint64_t end) const {
  return end * rate_ / clocks_per_second_ + kHalf + 1;
}

namespace {
int16_t output_of(int32_t level) {
  const int32_t v = (level + (StepBuffer::kUnit >> 1)) >> StepBuffer::kUnitBits;
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// The running sum of four cells in a vector: two shifted adds, then the level carried in.
#if defined(__SSE2__)
__m128i running_sum(__m128i v, __m128i carry) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  return _mm_add_epi32(v, carry);
}
#endif
}  // namespace

size_t StepBuffer::read(int16_t* out, size_t n, uint64_t until) {
  if (until <= read_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, until - read_));
  const size_t have = std::min(n, cells_.size() - head_);
  const int32_t* cell = cells_.data() + head_;
  int32_t level = level_;
  size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time: the sum runs on within the vectors, and the pack to 16 bits saturates,
  // which is the clamp.
  __m128i carry = _mm_set1_epi32(level);
  const __m128i half = _mm_set1_epi32(kUnit >> 1);
  for (; i + 8 <= have; i += 8) {
    const __m128i a = running_sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + i)), carry);
    carry = _mm_shuffle_epi32(a, 0xFF);
    const __m128i b =
        running_sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + i + 4)), carry);
    carry = _mm_shuffle_epi32(b, 0xFF);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, half), kUnitBits);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(b, half), kUnitBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
  }
  level = _mm_cvtsi128_si32(carry);
#endif
  for (; i < have; ++i) out[i] = output_of(level += cell[i]);
  level_ = level;
  // Past the cells nothing changes (a silence): one value for the rest.
  std::fill(out + have, out + n, output_of(level));
  head_ += have;
  // What was read is dropped now and then, not on every read.
  if (head_ == cells_.size()) {
    cells_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= cells_.size()) {
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  read_ += n;
  return n;
}

}  // namespace host::sound
