// Makes the band-limited step's table when the program is built, so that the program carries it
// ready: made at run time it took most of a millisecond of the first sound's way, and twice its
// size in memory while it was made. Usage: make_step_kernel OUTPUT.cpp
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/render/step_kernel.h"

namespace {

using host::sound::kStepPhases;
using host::sound::kStepTaps;
constexpr int kHalf = kStepTaps / 2;

constexpr int kPhases = kStepPhases;
// Kaiser window for about 100 dB of stopband: what folds back into the audio band from above
// Nyquist is then below the 16-bit floor.
constexpr double kBeta = 10.0;
// Cutoff in cycles per sample: below Nyquist, so the band edge does not ring at half the rate.
constexpr double kCutoff = 0.45;

// I0 by its power series in (x/2)^2: 28 terms reach double precision up to x = 10.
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
  Kernel() : rows(static_cast<size_t>(kPhases + 1) * kStepTaps) {
    // The step response is the running integral of the windowed sinc, on a grid as fine as the
    // phases, each interval by the four-point rule (exact for cubics).
    const double pi = std::acos(-1.0);
    const double norm = bessel_i0(kBeta);
    const int per_sample = kPhases;
    const int points = kStepTaps * per_sample;  // x from -kHalf to +kHalf
    // The sine on the uniform grid by rotation, cheaper than a library call per point.
    const double step = 2 * pi * kCutoff / per_sample;
    const double cos_step = std::cos(step), sin_step = std::sin(step);
    double sin_a = std::sin(-2 * pi * kCutoff * kHalf);
    double cos_a = std::cos(-2 * pi * kCutoff * kHalf);
    // The kernel is even and its step response odd about the middle, so only the first half is
    // evaluated and integrated, each value once.
    const int half = points / 2;
    auto next_value = [&, i = 0]() mutable {
      double x = static_cast<double>(i) / per_sample - kHalf;
      double r = x / kHalf;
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
      float* row = &rows[static_cast<size_t>(j) * kStepTaps];
      for (int k = 0; k < kStepTaps; ++k)
        row[k] = static_cast<float>(step_at(k, j) - step_at(k - 1, j));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_step_kernel OUTPUT.cpp\n");
    return 2;
  }
  const Kernel k;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "make_step_kernel: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::fprintf(out, "// Made by make_step_kernel when the program was built.\n"
                    "#include \"host/render/step_kernel.h\"\n\n"
                    "namespace host::sound {\n\n"
                    "const float kStepKernel[(kStepPhases + 1) * kStepTaps] = {\n");
  // Hexadecimal, so that every value is the one computed, to the last bit.
  for (size_t i = 0; i < k.rows.size(); ++i)
    std::fprintf(out, "%a%s", static_cast<double>(k.rows[i]), i % 8 == 7 ? "f,\n" : "f, ");
  std::fprintf(out, "};\n\n}  // namespace host::sound\n");
  if (std::ferror(out) || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_step_kernel: %s: cannot write\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
