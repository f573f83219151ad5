#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host/render/speaker_renderer.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

using host::sound::SpeakerRenderer;
constexpr uint32_t kRate = 48000;
constexpr uint64_t kSubtick = 2048;

pc::SpeakerSegment tone(uint64_t at, uint32_t divisor, int8_t level = 1, uint32_t first = 0) {
  uint32_t high = (divisor + 1) / 2, low = divisor / 2;
  return {at, level, first ? first : (level > 0 ? high : low), high, low};
}
pc::SpeakerSegment rest(uint64_t at) { return {at, 0, 0, 0, 0}; }

// Renders the whole timeline in one go.
std::vector<int16_t> render_all(const host::sound::SpeakerTimeline& tl, uint64_t end) {
  SpeakerRenderer r(kRate);
  r.render_until(tl, end);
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
    for (uint64_t i = wavan::sample_ceil(from, kRate) + 60; i + 60 < wavan::sample_ceil(to, kRate); ++i)
      if (pcm[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(inside(1000 + 40 * kSubtick, 1000 + 200 * kSubtick));
  EXPECT_TRUE(inside(1000 + 240 * kSubtick, 1000 + 400 * kSubtick));
}

// The duty of an odd divisor is uneven (663 against 662 clocks), so the true wave has faint even
// harmonics; everything that is neither a harmonic nor the fundamental is the renderer's error.
TEST(RenderSpeaker, SteadyTonesHaveTheirTrueHarmonicsAndNothingElse) {
  for (uint32_t divisor : {1325u, 238u, 32248u}) {
    host::sound::SpeakerTimeline tl;
    tl.change(tone(0, divisor));
    SpeakerRenderer r(kRate, 0.5);
    const uint64_t end = 6 * pc::kClocksPerSecond;
    r.render_until(tl, end);
    std::vector<int16_t> pcm(r.samples_ready());
    pcm.resize(r.read(pcm.data(), pcm.size()));
    std::vector<double> x(pcm.begin() + 4800, pcm.end());
    const double f0 = static_cast<double>(pc::kClocksPerSecond) / divisor;
    wavan::ToneSpectrum s = wavan::tone_spectrum(x, kRate, f0);
    EXPECT_LT(s.other_db, -90) << "divisor " << divisor;

    const double pi = std::acos(-1.0), d = static_cast<double>((divisor + 1) / 2) / divisor;
    double even = 0;
    for (int n = 2; n * f0 <= 20000; n += 2) even += std::pow(std::sin(n * pi * d) / n, 2);
    const double expected_even = 10 * std::log10(even / std::pow(std::sin(pi * d), 2));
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
  EXPECT_LT(r.samples_ready(), r.sample_at(end));
  r.end_at(end + 1);
  std::vector<int16_t> pcm(r.samples_ready() + 10);
  pcm.resize(r.read(pcm.data(), pcm.size()));
  ASSERT_EQ(pcm.size(), r.sample_at(end + 1) + host::sound::StepBuffer::kHalf + 1);
  EXPECT_EQ(pcm.back(), 0);
  EXPECT_GT(std::abs(pcm[r.sample_at(end) - 3]), 8192);
}

}  // namespace
