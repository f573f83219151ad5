// The interval timer model stepped directly: ports written at chosen clocks, output read back.
#include <gtest/gtest.h>

#include "pc/pit.h"
#include "pc/speaker_gate.h"
#include "host/render/speaker_timeline.h"

namespace {

using pc::SpeakerSegment;

// The timer and the speaker gate of port 61h, wired as in the machine; the speaker's changes are
// kept as the host keeps them.
struct Timer {
  host::sound::SpeakerTimeline timeline;
  pc::Pit pit;
  pc::SpeakerGate gate{pit, timeline};

  void out(uint16_t port, uint8_t value, uint64_t t) {
    if (auto wave = pit.write(port, value, t)) gate.channel2_changed(*wave, t);
  }
  // Port 61h bit 0 (channel 2 gate) and bit 1 (speaker data).
  void speaker_bits(bool gate2, bool data, uint64_t t) {
    gate.write(static_cast<uint8_t>((gate2 ? 1 : 0) | (data ? 2 : 0)), t);
  }
  void count2(uint32_t count, uint64_t t) {
    out(0x42, static_cast<uint8_t>(count & 0xFF), t);
    out(0x42, static_cast<uint8_t>(count >> 8), t);
  }
  void count0(uint32_t count, uint64_t t) {
    out(0x40, static_cast<uint8_t>(count & 0xFF), t);
    out(0x40, static_cast<uint8_t>(count >> 8), t);
  }
  // Tone mode and speaker on at t, as the tone service does.
  void speaker_on(uint64_t t) {
    out(0x43, 0xB6, t);
    speaker_bits(true, true, t);
  }
  const SpeakerSegment& last() const { return timeline.segments().back(); }
};

TEST(Channel2, OddCountGivesTheUnevenSquareWave) {
  Timer t;
  t.speaker_on(100);
  EXPECT_EQ(t.last(), (SpeakerSegment{100, 1, 0, 0, 0})) << "high and still until a count comes";
  EXPECT_TRUE(t.pit.channel2_waiting_for_count());
  t.count2(1325, 1000);
  // 1325 is odd: high (1325 + 1) / 2 = 663 clocks, low 1325 / 2 = 662.
  EXPECT_EQ(t.last(), (SpeakerSegment{1000, 1, 663, 663, 662}));
  const SpeakerSegment& w = t.last();
  EXPECT_EQ(pc::level_at(w, 1000), 1);
  EXPECT_EQ(pc::level_at(w, 1662), 1);
  EXPECT_EQ(pc::level_at(w, 1663), -1);
  EXPECT_EQ(pc::level_at(w, 2324), -1);
  EXPECT_EQ(pc::level_at(w, 2325), 1);  // one whole period of 1325 later
  EXPECT_EQ(pc::half_end_at(w, 2000), 2325u);
  EXPECT_EQ(t.pit.channel2_count(), 1325u);
}

TEST(Channel2, HalfALoadedCountChangesNothing) {
  Timer t;
  t.speaker_on(0);
  t.count2(18, 0);
  size_t segments = t.timeline.segments().size();
  t.out(0x42, 0x2D, 50);  // low byte of 1325 only
  EXPECT_EQ(t.timeline.segments().size(), segments);
  EXPECT_EQ(t.pit.channel2_count(), 18u);
  t.out(0x42, 0x05, 60);
  EXPECT_EQ(t.pit.channel2_count(), 1325u);
}

struct ReloadCase {
  const char* name;
  uint64_t at;
  SpeakerSegment expected;
};

class Channel2Reload : public testing::TestWithParam<ReloadCase> {};

// Count 18 from clock 0: high 0-8, low 9-17, high 18-26, ... A new count 1325 waits for the end of
// the half-cycle in force, then its own halves follow: after a high half comes a low one of 662.
TEST_P(Channel2Reload, TakesEffectAtTheEndOfTheCurrentHalfCycleWithoutABreak) {
  const ReloadCase& c = GetParam();
  Timer t;
  t.speaker_on(0);
  t.count2(18, 0);
  t.count2(1325, c.at);
  EXPECT_EQ(t.last(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Channel2Reload,
    testing::Values(
        ReloadCase{"high_half", 5, SpeakerSegment{5, 1, 4, 663, 662}},         // 9 - 5 = 4 left
        ReloadCase{"low_half", 12, SpeakerSegment{12, -1, 6, 663, 662}},       // 18 - 12 = 6 left
        ReloadCase{"at_a_half_start", 9, SpeakerSegment{9, -1, 9, 663, 662}},  // a whole low half
        ReloadCase{"later_period", 18 * 100 + 3, SpeakerSegment{1803, 1, 6, 663, 662}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Channel2, ASecondReloadBeforeTheFirstTakesEffectReplacesIt) {
  Timer t;
  t.speaker_on(0);
  t.count2(18, 0);
  t.count2(1325, 2);  // would take effect at 9
  t.count2(36, 4);    // so does this one, in its place: halves of 18
  EXPECT_EQ(t.last(), (SpeakerSegment{4, 1, 5, 18, 18}));
}

TEST(Speaker, GateAndDataBits) {
  Timer t;
  t.speaker_on(0);
  t.count2(18, 0);
  t.speaker_bits(true, false, 40);  // data off: the cone at rest, the wave runs on
  EXPECT_EQ(t.last(), (SpeakerSegment{40, 0, 0, 0, 0}));
  t.speaker_bits(true, true, 50);  // 50 = 2 x 18 + 14: in the low half ending at 54
  EXPECT_EQ(t.last(), (SpeakerSegment{50, -1, 4, 9, 9}));
  t.speaker_bits(false, true, 60);  // gate off: output held high
  EXPECT_EQ(t.last(), (SpeakerSegment{60, 1, 0, 0, 0}));
  t.speaker_bits(true, true, 70);  // gate on again: restarts with a high half
  EXPECT_EQ(t.last(), (SpeakerSegment{70, 1, 9, 9, 9}));
  size_t segments = t.timeline.segments().size();
  t.speaker_bits(true, true, 80);  // no change, no segment
  EXPECT_EQ(t.timeline.segments().size(), segments);
  t.out(0x43, 0xB6, 90);  // a control word sets the output high and waits for a count
  EXPECT_EQ(t.last(), (SpeakerSegment{90, 1, 0, 0, 0}));
}

TEST(Speaker, SegmentsAtTheSameClockReplaceEachOther) {
  Timer t;
  t.speaker_on(0);
  t.count2(1325, 0);
  t.speaker_bits(false, false, 0);
  ASSERT_EQ(t.timeline.segments().size(), 1u);
  EXPECT_EQ(t.last(), (SpeakerSegment{0, 0, 0, 0, 0}));
}

TEST(Channel0, PowerOnRunsAtTheStandardPeriod) {
  Timer t;
  EXPECT_EQ(t.pit.channel0_count(), 65536u);
  EXPECT_EQ(t.pit.next_irq0_after(0), 65536u);
  EXPECT_EQ(t.pit.next_irq0_after(65536), 131072u);
}

struct Channel0Case {
  const char* name;
  bool reload_at_half_cycle;
  std::vector<std::pair<uint64_t, uint32_t>> writes;  // (clock, count)
  std::vector<uint64_t> edges;                        // the IRQ0 edges that follow
};

class Channel0Reload : public testing::TestWithParam<Channel0Case> {};

TEST_P(Channel0Reload, EdgesFollowTheNewCount) {
  const Channel0Case& c = GetParam();
  Timer t;
  t.pit.channel0_reload_at_half_cycle = c.reload_at_half_cycle;
  for (auto [at, count] : c.writes) t.count0(count, at);
  uint64_t now = c.writes.back().first;
  for (uint64_t edge : c.edges) {
    now = t.pit.next_irq0_after(now);
    EXPECT_EQ(now, edge);
  }
}

// Power-on count 65536 from clock 0: high 0-32767, low 32768-65535, edge at 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, Channel0Reload,
    testing::Values(
        // Counting restarts at the write: edges at 1000 + k x 2048.
        Channel0Case{"restart", false, {{1000, 2048}}, {3048, 5096}},
        Channel0Case{"restart_to_standard", false, {{1000, 2048}, {4000, 0}}, {69536, 135072}},
        // High half runs out at 32768, then a low half of 1024: 33792, then every 2048.
        Channel0Case{"half_cycle_in_high_half", true, {{1000, 2048}}, {33792, 35840}},
        // Low half: the edge at 65536 stays, new periods from there.
        Channel0Case{"half_cycle_in_low_half", true, {{40000, 2048}}, {65536, 67584}},
        // Both writes load at 32768; the later one's low half is 4096 / 2.
        Channel0Case{"half_cycle_twice", true, {{1000, 2048}, {2000, 4096}}, {34816, 38912}},
        // From 33792 periods of 2048: 40000 is 3 x 2048 + 64 in, so in the high half of the
        // period from 39936, which ends at 40960; then a low half of 32768: 73728.
        Channel0Case{"half_cycle_from_fast", true, {{1000, 2048}, {40000, 65536}},
                     {73728, 139264}},
        // Still before the first edge of 2048 (33792), in its low half from 32768: loads there.
        Channel0Case{"half_cycle_before_first_edge", true, {{1000, 2048}, {33000, 4096}},
                     {33792, 37888}},
        // After the first edge (33792), periods of 2048: 35000 is 1208 into the one from 33792,
        // past its high half (1024), so in the low half that ends with the edge at 35840. That
        // edge stays; periods of 4096 follow it: 39936, 44032.
        Channel0Case{"half_cycle_in_low_half_after_first_edge", true,
                     {{1000, 2048}, {35000, 4096}}, {35840, 39936, 44032}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Channel0, ControlWordStopsItUntilACountArrives) {
  Timer t;
  t.out(0x43, 0x36, 100);  // channel 0, low then high, mode 3
  EXPECT_EQ(t.pit.next_irq0_after(100), pc::kNever);
  t.count0(2048, 200);
  EXPECT_EQ(t.pit.next_irq0_after(200), 2248u);
}

}  // namespace
