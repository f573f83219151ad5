#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <utility>

#include "host/render/speaker_renderer.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

using host::sound::SpeakerRenderer;
constexpr uint32_t kRate = 48000;
constexpr uint64_t kSubtick = 2048;

// An odd divisor gives its spare clock to the high half: 1325 becomes 663 high and 662 low. A
// first of 0 means a whole half-cycle of the starting level; another value starts the tone partway
// through one.
pc::SpeakerSegment tone(uint64_t at, uint32_t divisor, int8_t level = 1, uint32_t first = 0) {
  uint32_t high = (divisor + 1) / 2, low = divisor / 2;
  return {at, level, first ? first : (level > 0 ? high : low), high, low};
}
pc::SpeakerSegment rest(uint64_t at) { return {at, 0, 0, 0, 0}; }

// Renders the whole timeline in one go.
std::vector<int16_t> render_all(const host::sound::SpeakerTimeline& tl, uint64_t end) {
  SpeakerRenderer r(kRate);
  r.render_until(tl, end);
  // Must come before samples_ready, or the samples still open around the last step would be
  // missing from the count.
  r.end_at(end);
  std::vector<int16_t> out(r.samples_ready());
  out.resize(r.read(out.data(), out.size()));
  return out;
}

// A message's timeline as the program leaves it on the virtual PC.
host::sound::SpeakerTimeline message_timeline(const std::string& message, uint64_t& end) {
  testpc::VirtualPc vpc(testpc::with_tail(message));
  vpc.run();
  end = vpc.machine->now_clocks;
  return vpc.speaker.timeline;
}

TEST(RenderSpeaker, FramesAndChunkSizesDoNotChangeASingleSample) {
  uint64_t end = 0;
  host::sound::SpeakerTimeline tl = message_timeline("PARIS 73", end);
  // Low and high tones too, with changes in the middle of half-cycles.
  uint64_t t = end;
  for (uint32_t divisor : {32248u, 1325u, 60u, 18u, 238u, 19u}) {
    // Starts low with 7 clocks left of the half-cycle; the odd 13 clocks in the step below move
    // the next change off the subtick grid.
    tl.change(tone(t, divisor, -1, 7));
    t += 40 * kSubtick + 13;
  }
  tl.change(rest(t));
  end = t + 5 * kSubtick;
  const std::vector<int16_t> whole = render_all(tl, end);

  std::mt19937 rng(7);
  for (int trial = 0; trial < 3; ++trial) {
    SpeakerRenderer r(kRate);
    std::vector<int16_t> pieces;
    uint64_t at = 0;
    while (at < end) {
      at = std::min(end, at + 1 + rng() % (trial == 0 ? 3000 : 90000));
      r.render_until(tl, at);
      if (at == end) r.end_at(end);
      int16_t buf[700];
      // Requests are for 1 to 700 samples: asking for 0 would return 0 and end the draining early,
      // and buf holds 700.
      size_t n;
      while ((n = r.read(buf, 1 + rng() % 700)) > 0) pieces.insert(pieces.end(), buf, buf + n);
    }
    ASSERT_EQ(pieces.size(), whole.size()) << "trial " << trial;
    size_t first = 0;
    while (first < whole.size() && pieces[first] == whole[first]) ++first;
    ASSERT_EQ(first, whole.size()) << "trial " << trial;
  }
}

// Many entries of whole subticks: every onset and end lands within a sample of the exact time
// minutes in, so nothing accumulates.
TEST(RenderSpeaker, EveryEntryStartsAndEndsWithinOneSampleOverALongMessage) {
  host::sound::SpeakerTimeline tl;
  uint64_t t = 5 * kSubtick;
  std::mt19937 rng(3);
  // A pass adds 66 to 198 subticks, 132 on average, so 1200 passes give roughly 158,400. The fixed
  // seed repeats the same length on each run, which the check for over 240 seconds relies on.
  for (int i = 0; i < 1200; ++i) {
    tl.change(tone(t, 1325));
    t += 33 * kSubtick * (1 + rng() % 3);
    tl.change(tone(t, 18, 1, 300));  // silence carrier, after what is left of the half-cycle
    t += 33 * kSubtick * (1 + rng() % 3);
  }
  tl.change(rest(t));
  const std::vector<int16_t> pcm = render_all(tl, t + kSubtick);
  ASSERT_GT(pcm.size(), size_t{kRate} * 240);

  auto expected = wavan::audible_spans(tl.segments(), t + kSubtick, kRate);
  auto runs = wavan::sound_runs(pcm, 8192, 100);
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    int64_t onset = static_cast<int64_t>(runs[i].begin) -
                    static_cast<int64_t>(wavan::sample_ceil(expected[i].begin, kRate));
    int64_t stop = static_cast<int64_t>(runs[i].end) -
                   static_cast<int64_t>(wavan::sample_ceil(expected[i].end, kRate));
    ASSERT_LE(std::abs(onset), 1) << "entry " << i;
    ASSERT_LE(std::abs(stop), 1) << "entry " << i;
  }
}

TEST(RenderSpeaker, SilenceCarrierAndRestComeOutAsDigitalSilence) {
  host::sound::SpeakerTimeline tl;
  tl.change(tone(1000, 1325));
  tl.change(tone(1000 + 40 * kSubtick, 18, -1, 200));
  tl.change(tone(1000 + 200 * kSubtick, 1325));
  tl.change(rest(1000 + 240 * kSubtick));
  const std::vector<int16_t> pcm = render_all(tl, 1000 + 400 * kSubtick);
  // Well inside the carrier and after the rest begins: a couple of kernel lengths from edges.
  auto inside = [&](uint64_t from, uint64_t to) {
    // Adding 60 to i, rather than taking it from the end, avoids unsigned wrap. A span must be
    // longer than 120 samples to be looked at; both spans below last 160 subticks.
    for (uint64_t i = wavan::sample_ceil(from, kRate) + 60; i + 60 < wavan::sample_ceil(to, kRate); ++i)
      if (pcm[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(inside(1000 + 40 * kSubtick, 1000 + 200 * kSubtick));
  EXPECT_TRUE(inside(1000 + 240 * kSubtick, 1000 + 400 * kSubtick));
}

// The band-limited wave computed the long way, to check the renderer against: every edge of the
// speaker's output is a step of the filter the renderer is built on (a sinc cut off at 0.45 of
// the rate, under a Kaiser window of beta 10, 48 samples wide), its integral taken by
// Gauss-Legendre quadrature in double precision, with no table of phases.
class ExactSteps {
 public:
  ExactSteps() {
    for (int m = 1; m <= 2 * kHalf; ++m) whole_[m] = whole_[m - 1] + integral(m - 1 - kHalf, m - kHalf);
  }

  // The samples of a wave with these level changes (clock, change of level), at amplitude 0.5.
  std::vector<double> render(const std::vector<std::pair<uint64_t, int>>& edges, size_t n) const {
    std::vector<double> out(n, 0.0), settled(n + 1, 0.0);  // settled: steps already whole
    for (auto [at, delta] : edges) {
      const double pos = static_cast<double>(at * kRate) / pc::kClocksPerSecond;
      const double height = delta * 0.5 * 32768;
      const size_t first = static_cast<size_t>(std::max(0.0, std::ceil(pos - kHalf)));
      const size_t last = std::min(n, static_cast<size_t>(std::floor(pos + kHalf)) + 1);
      for (size_t i = first; i < last; ++i) out[i] += height * step(static_cast<double>(i) - pos);
      if (last < n) settled[last] += height;
    }
    double level = 0;
    for (size_t i = 0; i < n; ++i) out[i] += level += settled[i];
    return out;
  }

 private:
  static constexpr int kHalf = 24;
  static double kernel(double x) {
    const double r = x / kHalf;
    if (std::abs(r) >= 1) return 0;
    const double a = 2 * std::acos(-1.0) * 0.45 * x;
    return std::cyl_bessel_i(0.0, 10.0 * std::sqrt(1 - r * r)) * (x == 0 ? 1 : std::sin(a) / a);
  }
  static double integral(double a, double b) {
    static constexpr std::array<double, 4> x = {0.1834346424956498, 0.5255324099163290,
                                                0.7966664774136267, 0.9602898564975363};
    static constexpr std::array<double, 4> w = {0.3626837833783620, 0.3137066458778873,
                                                0.2223810344533745, 0.1012285362903763};
    const double mid = (a + b) / 2, half = (b - a) / 2;
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
      sum += w[i] * (kernel(mid + half * x[i]) + kernel(mid - half * x[i]));
    return sum * half;
  }
  // The step response at x samples from the step, 0 before the kernel and 1 after it.
  double step(double x) const {
    if (x <= -kHalf) return 0;
    if (x >= kHalf) return 1;
    const int m = static_cast<int>(std::floor(x)) + kHalf;
    return (whole_[m] + integral(m - kHalf, x)) / whole_[2 * kHalf];
  }
  std::array<double, 2 * kHalf + 1> whole_{};
};

// The level changes of a timeline, edge by edge, as the segment's fields describe them.
std::vector<std::pair<uint64_t, int>> edges_of(const std::deque<pc::SpeakerSegment>& segs,
                                               uint64_t end) {
  std::vector<std::pair<uint64_t, int>> edges;
  int level = 0;
  auto set = [&](uint64_t at, int to) {
    if (to != level) edges.push_back({at, to - level});
    level = to;
  };
  for (size_t i = 0; i < segs.size(); ++i) {
    const pc::SpeakerSegment& s = segs[i];
    const uint64_t stop = i + 1 < segs.size() ? segs[i + 1].start_clocks : end;
    set(s.start_clocks, s.start_level);
    if (s.constant()) continue;
    int to = s.start_level;
    for (uint64_t at = s.start_clocks + s.first_half_clocks; at < stop;
         at += to > 0 ? s.high_clocks : s.low_clocks)
      set(at, to = -to);
  }
  return edges;
}

// Edges of audible tones, each at its own fraction of a sample, against the exact wave: what the
// kernel's table of phases and the interpolation between its rows cost is under one output step,
// beyond the half a step of rounding to 16 bits (measured: 1.25 in all; a table of half as many
// rows makes it 4.3, no interpolation 317).
TEST(RenderSpeaker, AudibleEdgesAreTheExactBandLimitedWaveToUnderAnOutputStep) {
  host::sound::SpeakerTimeline tl;
  uint64_t t = 1000;
  for (uint32_t divisor : {1325u, 1327u, 238u, 61u}) {
    tl.change(tone(t, divisor));
    t += 9 * kSubtick + 5;
    tl.change(rest(t));
    t += 3 * kSubtick;
  }
  const std::vector<int16_t> pcm = render_all(tl, t);
  const std::vector<double> exact = ExactSteps().render(edges_of(tl.segments(), t), pcm.size());
  double worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < pcm.size(); ++i)
    if (std::abs(pcm[i] - exact[i]) > worst) worst = std::abs(pcm[i] - exact[i]), worst_at = i;
  EXPECT_LE(worst, 1.5) << "sample " << worst_at << " is " << pcm[worst_at] << ", exactly "
                        << exact[worst_at];
}

// A carrier far above Nyquist is heard only as its mean, and where it begins and ends: into it
// from a tone and from rest, out of it into a tone and into rest, and odd divisors whose uneven
// halves leave a mean. Inside it, the band-limited wave is that mean (to 2 in 32768, the last of
// its ends' correction); at its ends the renderer stands
// in for its periods by their mean and first moment, which keeps within a stated bound of what
// the filter makes of every edge (measured: 115 at a tone's end, 0.35 % of full scale).
TEST(RenderSpeaker, SilenceCarrierIsItsMeanInsideAndTheBandLimitedWaveAtItsEnds) {
  struct Carrier {
    uint64_t from, to;
    uint32_t high, low;
  };
  host::sound::SpeakerTimeline tl;
  std::vector<Carrier> carriers;
  uint64_t t = 1000;
  auto carrier = [&](uint64_t length, uint32_t divisor, int8_t level, uint32_t first) {
    tl.change(tone(t, divisor, level, first));
    const pc::SpeakerSegment& s = tl.segments().back();
    carriers.push_back({t, t + length, s.high_clocks, s.low_clocks});
    t += length;
  };
  tl.change(tone(t, 1325));
  t += 12 * kSubtick;
  // Three subticks of carrier (247 samples) keep its two ends well apart for the kernel.
  carrier(3 * kSubtick, 18, -1, 200);  // in the middle of a low half of 1325
  tl.change(tone(t, 1325));
  tl.change(rest(t += 6 * kSubtick));
  t += 4 * kSubtick;
  carrier(3 * kSubtick, 18, 1, 9);
  tl.change(rest(t));
  t += 4 * kSubtick;
  carrier(3 * kSubtick + 7, 19, 1, 3);
  tl.change(rest(t));
  const uint64_t end = t + 4 * kSubtick;
  const std::vector<int16_t> pcm = render_all(tl, end);
  const std::vector<double> exact = ExactSteps().render(edges_of(tl.segments(), end), pcm.size());

  // Half the kernel, and the carrier's first and last periods that its ends stand in for.
  constexpr size_t kMargin = 26;
  double worst_edge = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double error = std::abs(pcm[i] - exact[i]);
    if (error > worst_edge) worst_edge = error, worst_at = i;
  }
  EXPECT_LE(worst_edge, 128.0) << "sample " << worst_at << " is " << pcm[worst_at]
                               << ", exactly " << exact[worst_at];
  for (const Carrier& c : carriers) {
    const double mean = 0.5 * 32768 * (static_cast<double>(c.high) - c.low) / (c.high + c.low);
    for (size_t i = wavan::sample_ceil(c.from, kRate) + kMargin;
         i + kMargin < wavan::sample_ceil(c.to, kRate); ++i)
      ASSERT_LE(std::abs(pcm[i] - mean), 2.0) << "sample " << i << " inside the carrier from "
                                               << c.from << " (mean " << mean << ")";
  }
}

// A wave above Nyquist is heard as its mean and its ends alone, so it costs a few steps however
// long and fast it is; one below is rendered edge by edge. 1193180 / 48000 clocks per sample:
// divisors up to 49 are above Nyquist.
TEST(RenderSpeaker, OnlyWavesBelowNyquistAreRenderedEdgeByEdge) {
  struct Case {
    uint32_t divisor;
    uint64_t most_steps;  // over one second of the wave
    uint64_t fewest_steps;
  };
  const Case cases[] = {
      {18, 8, 0},                        // the silence carrier, 66 kHz
      {49, 8, 0},                        // 24.3 kHz, just above Nyquist
      {50, 2 * 23864 + 8, 2 * 23864 - 8},  // 23.9 kHz, just below: every edge
      {1325, 2 * 901 + 8, 2 * 900 - 8},    // the tone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    host::sound::SpeakerTimeline tl;
    tl.change(tone(1000, c.divisor));
    tl.change(rest(1000 + pc::kClocksPerSecond));
    SpeakerRenderer r(kRate);
    r.render_until(tl, 2000 + pc::kClocksPerSecond);
    EXPECT_LE(r.steps_added(), c.most_steps);
    EXPECT_GE(r.steps_added(), c.fewest_steps);
  }
}

// The duty of an odd divisor is uneven (663 against 662 clocks), so the true wave has faint even
// harmonics; everything that is neither a harmonic nor the fundamental is the renderer's error.
TEST(RenderSpeaker, SteadyTonesHaveTheirTrueHarmonicsAndNothingElse) {
  for (uint32_t divisor : {1325u, 238u, 32248u}) {
    host::sound::SpeakerTimeline tl;
    tl.change(tone(0, divisor));
    SpeakerRenderer r(kRate, 0.5);
    const uint64_t end = 6 * pc::kClocksPerSecond;
    // No end_at follows: the tone is still sounding, so only samples already final are read and no
    // closing step enters the spectrum.
    r.render_until(tl, end);
    std::vector<int16_t> pcm(r.samples_ready());
    pcm.resize(r.read(pcm.data(), pcm.size()));
    std::vector<double> x(pcm.begin() + 4800, pcm.end());
    const double f0 = static_cast<double>(pc::kClocksPerSecond) / divisor;
    wavan::ToneSpectrum s = wavan::tone_spectrum(x, kRate, f0);
    EXPECT_LT(s.other_db, -90) << "divisor " << divisor;

    // Harmonic n of a pulse wave with duty d has an amplitude in proportion to sin(n pi d) / n.
    // The even ones are summed as power and set against the fundamental, in decibels.
    const double pi = std::acos(-1.0), d = static_cast<double>((divisor + 1) / 2) / divisor;
    double even = 0;
    for (int n = 2; n * f0 <= 20000; n += 2) even += std::pow(std::sin(n * pi * d) / n, 2);
    const double expected_even = 10 * std::log10(even / std::pow(std::sin(pi * d), 2));
    // An even divisor has a duty of exactly one half, so its even harmonics vanish and
    // expected_even is only rounding noise.
    if (divisor % 2) {
      EXPECT_NEAR(s.even_db, expected_even, 1.0) << "divisor " << divisor;
    }
  }
}

TEST(RenderSpeaker, EndMakesTheLastStepsTailFinalAndNothingMore) {
  host::sound::SpeakerTimeline tl;
  tl.change(tone(2048, 1325));
  const uint64_t end = 2048 + 33 * kSubtick;
  tl.change(rest(end));
  SpeakerRenderer r(kRate);
  r.render_until(tl, end + 1);
  // The step at the end still affects samples before it, so these are held back until end_at.
  EXPECT_LT(r.samples_ready(), r.sample_at(end));
  r.end_at(end + 1);
  std::vector<int16_t> pcm(r.samples_ready() + 10);
  pcm.resize(r.read(pcm.data(), pcm.size()));
  ASSERT_EQ(pcm.size(), r.sample_at(end + 1) + host::sound::StepBuffer::kHalf + 1);
  EXPECT_EQ(pcm.back(), 0);
  EXPECT_GT(std::abs(pcm[r.sample_at(end) - 3]), 8192);
}

}  // namespace
