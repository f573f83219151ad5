#include "host/render/step_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host::sound {
namespace {

// Phases of the kernel's table. The linear interpolation between rows then costs under an output
// step against the exact step (0.75 at worst); each doubling of the rows would quarter that and
// double the table, which stays in memory while the sound plays.
constexpr int kPhases = 128;
constexpr size_t kGrowth = 2048;
// Kaiser window for about 100 dB of stopband: what folds back into the audio band from above
// Nyquist is then below the 16-bit floor.
constexpr double kBeta = 10.0;
// Cutoff in cycles per sample: below Nyquist, so the band edge does not ring at half the rate.
constexpr double kCutoff = 0.45;

// I0 by its power series in (x/2)^2, four interleaved Horner chains so that the start-up table
// costs little: 28 terms reach double precision up to x = 10.
double bessel_i0(double x) {
  static const auto c = [] {
    std::array<double, 28> t{};
    t[0] = 1;
    for (size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] / static_cast<double>(k * k);
    return t;
  }();
  const double u = x * x / 4, u2 = u * u, u4 = u2 * u2;
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t k = c.size(); k >= 4; k -= 4) {
    s0 = s0 * u4 + c[k - 4];
    s1 = s1 * u4 + c[k - 3];
    s2 = s2 * u4 + c[k - 2];
    s3 = s3 * u4 + c[k - 1];
  }
  return s0 + u * s1 + u2 * (s2 + u * s3);
}

// Rows of the band-limited step, one per phase (0..kPhases inclusive so that interpolation needs
// no wrap). Row j holds the differences of the step response sampled at
// x = k + 1 - kHalf - j/kPhases: summed up by the reader, they give the step itself, sampled.
// Single precision is ample: a tap's rounding error is a thousandth of an output step.
struct Kernel {
  std::vector<float> rows;
  Kernel() : rows(static_cast<size_t>(kPhases + 1) * StepBuffer::kTaps) {
    // The step response is the running integral of the windowed sinc, on a grid as fine as the
    // phases, each interval by the four-point rule (exact for cubics).
    const double pi = std::acos(-1.0);
    const double norm = bessel_i0(kBeta);
    const int per_sample = kPhases;
    const int points = StepBuffer::kTaps * per_sample;  // x from -kHalf to +kHalf
    // The sine on the uniform grid by rotation, cheaper than a library call per point.
    const double step = 2 * pi * kCutoff / per_sample;
    const double cos_step = std::cos(step), sin_step = std::sin(step);
    double sin_a = std::sin(-2 * pi * kCutoff * StepBuffer::kHalf);
    double cos_a = std::cos(-2 * pi * kCutoff * StepBuffer::kHalf);
    // The kernel is even and its step response odd about the middle, so only the first half is
    // evaluated and integrated, each value once and kept only while the rule needs it: the
    // whole table in doubles would cost four times the kernel's own memory at start.
    const int half = points / 2;
    auto next_value = [&, i = 0]() mutable {
      double x = static_cast<double>(i) / per_sample - StepBuffer::kHalf;
      double r = x / StepBuffer::kHalf;
      double w = std::abs(r) >= 1 ? 0 : bessel_i0(kBeta * std::sqrt(1 - r * r)) / norm;
      double a = 2 * pi * kCutoff * x;
      double v = w * (i == half ? 1 : sin_a / a);
      double next_sin = sin_a * cos_step + cos_a * sin_step;
      cos_a = cos_a * cos_step - sin_a * sin_step;
      sin_a = next_sin;
      ++i;
      return v;
    };
    // g at i-1, i, i+1, i+2 for the interval from i to i+1; g(-1) is outside the window.
    double g[4] = {0, next_value(), next_value(), next_value()};
    std::vector<double> integral(static_cast<size_t>(half + 1), 0.0);
    for (int i = 0; i < half; ++i) {
      integral[static_cast<size_t>(i + 1)] =
          integral[static_cast<size_t>(i)] + (13 * (g[1] + g[2]) - g[0] - g[3]) / (24.0 * per_sample);
      if (i + 1 == half) break;
      g[0] = g[1];
      g[1] = g[2];
      g[2] = g[3];
      // Past the middle the values are the mirror of those before it.
      g[3] = i + 3 <= half ? next_value() : g[3 - 2 * (i + 3 - half)];
    }
    const double total = 2 * integral.back();
    // S at x = k + 1 - kHalf - j/kPhases lies on grid point kPhases * (k + 1) - j.
    auto step_at = [&](int k, int j) {
      int index = kPhases * (k + 1) - j;
      if (index <= 0) return 0.0;
      if (index >= points) return 1.0;
      if (index > half) return 1.0 - integral[static_cast<size_t>(points - index)] / total;
      return integral[static_cast<size_t>(index)] / total;
    };
    for (int j = 0; j <= kPhases; ++j) {
      float* row = &rows[static_cast<size_t>(j) * StepBuffer::kTaps];
      for (int k = 0; k < StepBuffer::kTaps; ++k)
        row[k] = static_cast<float>(step_at(k, j) - step_at(k - 1, j));
    }
  }
};

const Kernel& kernel() {
  static const Kernel k;
  return k;
}

}  // namespace

void StepBuffer::make_tables() { kernel(); }

StepBuffer::StepBuffer(uint32_t rate, uint64_t clocks_per_second)
    : rate_(rate), clocks_per_second_(clocks_per_second) {}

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
  const float* r0 = &kernel().rows[static_cast<size_t>(j) * kTaps];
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
