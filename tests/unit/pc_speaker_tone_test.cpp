// What the kernel's PC-speaker driver is told for each pitch, checked against the driver's own
// arithmetic: it programs the timer with 1193182 / v (unsigned division) for 20 < v < 32767,
// and switches the speaker off for any other value.
#include <gtest/gtest.h>

#include <map>

#include "host/speaker/pc_speaker_tone.h"

namespace {

using host::sound::tone_hz_for_divisor;

uint32_t driver_divisor(int32_t v) {
  return v > 20 && v < 32767 ? 1193182u / static_cast<uint32_t>(v) : 0;
}

TEST(PcSpeakerTone, EveryDivisorTheDriverCanReachIsSentAsAValueThatGivesItExactly) {
  // All the driver can do, found by trying every value it takes.
  std::map<uint32_t, int32_t> reachable;
  for (int32_t v = 21; v <= 32766; ++v) reachable.emplace(driver_divisor(v), v);
  const uint32_t lowest = reachable.begin()->first, highest = reachable.rbegin()->first;
  EXPECT_EQ(lowest, 36u);
  EXPECT_EQ(highest, 56818u);
  for (uint32_t d = 1; d <= 65536; ++d) {
    const int32_t v = tone_hz_for_divisor(d);
    if (d < lowest || d > highest) {
      ASSERT_EQ(v, 0) << "divisor " << d << " lies outside what the driver plays";
      continue;
    }
    ASSERT_NE(driver_divisor(v), 0u) << "divisor " << d << " sent as " << v << ", which the driver turns off";
    if (reachable.count(d)) {
      ASSERT_EQ(driver_divisor(v), d) << "divisor " << d << " sent as " << v;
      continue;
    }
    // No whole number of hertz gives it: the nearest divisor on either side.
    auto above = reachable.lower_bound(d);
    auto below = std::prev(above);
    const uint32_t nearest = std::min(above->first - d, d - below->first);
    const uint32_t got = driver_divisor(v) > d ? driver_divisor(v) - d : d - driver_divisor(v);
    ASSERT_EQ(got, nearest) << "divisor " << d << " sent as " << v;
  }
}

TEST(PcSpeakerTone, EveryPitchTheProgramCanAskForIsPlayedWithItsOwnDivisorButNineOneOff) {
  // play_sound's divisor for f from 37 to 32767 Hz, the only tones the program makes. Nine of
  // them no whole number gives (f divides 1193182, or nearly): those are one count off.
  const std::map<uint32_t, uint32_t> one_off = {{41, 29101},  {57, 20932},  {82, 14550},
                                                {121, 9860},  {173, 6896},  {209, 5708},
                                                {363, 3286},  {519, 2298},  {627, 1902}};
  for (uint32_t f = 37; f <= 32767; ++f) {
    const uint32_t divisor = 1193180 / f;
    const uint32_t played = driver_divisor(tone_hz_for_divisor(divisor));
    if (one_off.count(f)) {
      ASSERT_EQ(one_off.at(f), divisor);
      ASSERT_EQ(played > divisor ? played - divisor : divisor - played, 1u) << f << " Hz";
    } else {
      ASSERT_EQ(played, divisor) << f << " Hz";
    }
  }
}

TEST(PcSpeakerTone, WhatTheConeDoes) {
  const pc::SpeakerSegment tone{0, 1, 663, 663, 662};
  struct Case {
    const char* what;
    pc::SpeakerChange change;
    int32_t hz;
  } cases[] = {
      {"the Morse tone, divisor 1325", {0, true, true, 3, 1325, tone}, 900},
      {"the silence carrier, divisor 18, above the driver's range",
       {0, true, true, 3, 18, {0, 1, 9, 9, 9}}, 0},
      {"the highest tone, divisor 36: past the driver's top value",
       {0, true, true, 3, 36, {0, 1, 18, 18, 18}}, 32766},
      {"the lowest tone, divisor 32248", {0, true, true, 3, 32248, {0, 1, 16124, 16124, 16124}}, 37},
      {"a count of 65536, below the driver's range",
       {0, true, true, 3, 65536, {0, 1, 32768, 32768, 32768}}, 0},
      {"a new count while the old half runs out", {0, true, true, 3, 1325, {0, -1, 100, 663, 662}}, 900},
      {"speaker off: the cone at rest", {0, true, false, 3, 1325, {0, 0, 0, 0, 0}}, 0},
      {"the cone on a channel that waits for its count: held high",
       {0, true, true, 3, 0, {0, 1, 0, 0, 0}}, 0},
      {"the gate closed under the data bit: held high", {0, false, true, 3, 1325, {0, 1, 0, 0, 0}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(host::sound::tone_hz_for(c.change), c.hz) << c.what;
}

}  // namespace
