#pragma once
// Measuring rendered and recorded sound: where the tones are, their pitch, and the spectrum of a
// steady tone. Header-only, so the benchmarks can use it without the test library.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pc/host_ports.h"
#include "host/render/speaker_timeline.h"

namespace wavan {

struct Audio {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

inline Audio read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  Audio a;
  a.rate = static_cast<uint32_t>(info.samplerate);
  if (info.channels != 1) {
    sf_close(f);
    throw std::runtime_error(path + " is not mono");
  }
  a.samples.resize(static_cast<size_t>(info.frames));
  sf_count_t got = sf_read_short(f, a.samples.data(), info.frames);
  a.samples.resize(static_cast<size_t>(got));
  sf_close(f);
  return a;
}

// [begin, end) in samples or clocks.
struct Span {
  uint64_t begin = 0, end = 0;
  uint64_t length() const { return end - begin; }
};

// Stretches where |x| reaches threshold, joined across dips shorter than max_gap (the zero
// crossings inside a tone).
inline std::vector<Span> sound_runs(const std::vector<int16_t>& s, int threshold, size_t max_gap) {
  std::vector<Span> runs;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(static_cast<int>(s[i])) < threshold) continue;
    if (!runs.empty() && i - runs.back().end < max_gap)
      runs.back().end = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  return runs;
}

// What a listener hears of a speaker timeline: the stretches where the cone moves within the
// audio band, in clocks. A wave above Nyquist counts only for its first half-cycle.
inline std::vector<Span> audible_spans(const std::deque<pc::SpeakerSegment>& segs, uint64_t end,
                                       uint32_t rate) {
  std::vector<Span> out;
  auto add = [&](uint64_t b, uint64_t e) {
    if (e <= b) return;
    if (!out.empty() && out.back().end >= b)
      out.back().end = std::max(out.back().end, e);
    else
      out.push_back({b, e});
  };
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    uint64_t seg_end = i + 1 < segs.size() ? segs[i + 1].start_clocks : end;
    seg_end = std::min(seg_end, end);
    if (s.start_clocks >= seg_end) continue;
    if (s.constant()) {
      if (s.start_level != 0) add(s.start_clocks, seg_end);
      continue;
    }
    uint64_t period = uint64_t{s.high_clocks} + s.low_clocks;
    if (period * rate <= 2 * pc::kClocksPerSecond)
      add(s.start_clocks, std::min(seg_end, s.start_clocks + s.first_half_clocks));
    else
      add(s.start_clocks, seg_end);
  }
  return out;
}

// The first sample at or after time t.
inline uint64_t sample_ceil(uint64_t t_clocks, uint32_t rate) {
  return (t_clocks * rate + pc::kClocksPerSecond - 1) / pc::kClocksPerSecond;
}

// Pitch from the rising zero crossings inside [begin, end), interpolated between samples.
inline double frequency_hz(const std::vector<int16_t>& s, size_t begin, size_t end, uint32_t rate) {
  double first = -1, last = -1;
  int cycles = -1;
  for (size_t i = begin + 1; i < end && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      double at = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
  }
  if (cycles < 1) return 0;
  return cycles * static_cast<double>(rate) / (last - first);
}

inline double rms(const std::vector<int16_t>& s, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(s[i]) * s[i];
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

inline double dbfs(double rms_level) {
  return rms_level <= 0 ? -std::numeric_limits<double>::infinity()
                        : 20 * std::log10(rms_level / 32768.0);
}

inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double pi = std::acos(-1.0);
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w(std::cos(2 * pi / static_cast<double>(len)),
                           -std::sin(2 * pi / static_cast<double>(len)));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk(1);
      for (size_t k = 0; k < len / 2; ++k) {
        auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

// Energy of a steady tone in the audio band (20 Hz to 20 kHz), split by what it is, relative to
// the fundamental, in dB.
struct ToneSpectrum {
  double odd_db = 0;    // odd harmonics above the fundamental
  double even_db = 0;   // even harmonics
  double other_db = 0;  // everything else: aliases, noise, spurs
};

inline ToneSpectrum tone_spectrum(const std::vector<double>& x, uint32_t rate, double f0) {
  size_t n = 1;
  while (n * 2 <= x.size()) n *= 2;
  // A Kaiser window of beta 20: side lobes far below anything measured here.
  auto i0 = [](double v) {
    double sum = 1, term = 1;
    for (int k = 1; k < 100; ++k) {
      term *= (v / (2 * k)) * (v / (2 * k));
      sum += term;
    }
    return sum;
  };
  const double beta = 20, norm = i0(beta);
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1;
    a[i] = x[i] * i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
  }
  fft(a);
  const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
  const double lobe_bins = 14;
  double fund = 0, odd = 0, even = 0, other = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    double f = static_cast<double>(k) * bin_hz;
    if (f < 20 || f > 20000) continue;
    double p = std::norm(a[k]);
    double h = std::round(f / f0);
    if (h >= 1 && std::abs(f - h * f0) <= lobe_bins * bin_hz) {
      if (h == 1) fund += p;
      else if (static_cast<long>(h) % 2) odd += p;
      else even += p;
    } else {
      other += p;
    }
  }
  auto rel = [&](double v) { return v > 0 ? 10 * std::log10(v / fund) : -400.0; };
  return {rel(odd), rel(even), rel(other)};
}

}  // namespace wavan
