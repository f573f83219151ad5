// The pacer's decisions, as tables: where the program is, what was heard, what the device holds.
#include <gtest/gtest.h>

#include "host/keeper/pacer.h"

namespace {

using host::sound::kNeverClocks;
using host::sound::KeeperTiming;
using host::sound::Pace;
using host::sound::PaceInput;

// The default timing: ahead 596590 clocks (500 ms), slack 477272 (400 ms), min hold 119318.
constexpr uint64_t kHeard = 1000000;
constexpr uint64_t kAhead = 596590, kSlack = 477272, kMinHold = 119318;

struct ProgramCase {
  const char* name;
  uint64_t t;
  PaceInput in;
  Pace expected;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class PaceProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(PaceProgram, Decides) {
  const ProgramCase& c = GetParam();
  const Pace p = host::sound::pace_program(c.t, c.in, KeeperTiming{});
  EXPECT_EQ(p.release_before, c.expected.release_before);
  EXPECT_EQ(p.wait, c.expected.wait);
  EXPECT_EQ(p.run_until, c.expected.run_until);
  EXPECT_EQ(p.give_all, c.expected.give_all);
  EXPECT_EQ(p.sleep_clocks, c.expected.sleep_clocks);
}

// A device whose samples are 24 clocks long (1193180 / 48000 = 24.86): what falls within the one
// being played is due, up to heard + 24 + 1 (before heard + 26).
PaceInput device(uint64_t until) {
  return {.heard_clocks = kHeard, .device_until_clocks = until, .sample_clocks = 24};
}
// Held 10 clocks past the limit: it sleeps until it is `ahead - slack` ahead, that is
// t - ahead + slack = heard + 10 + slack.
constexpr uint64_t kHeldT = kHeard + kAhead + 10;
constexpr uint64_t kHeldTarget = kHeard + 10 + kSlack;

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceProgram,
    testing::Values(
        ProgramCase{"WithinAheadRunsOnToTheLimit", kHeard + kAhead, {.heard_clocks = kHeard},
                    {.release_before = kHeard + 1, .run_until = kHeard + kAhead + 1}},
        ProgramCase{"PastItSleepsUntilSlackIsLeft", kHeldT, {.heard_clocks = kHeard},
                    {.release_before = kHeard + 1, .wait = true, .sleep_clocks = 10 + kSlack}},
        ProgramCase{"AnEchoDueSoonerWakesItFirst", kHeldT,
                    {.heard_clocks = kHeard, .next_release_clocks = kHeard + 5000},
                    {.release_before = kHeard + 1, .wait = true, .sleep_clocks = 5000}},
        ProgramCase{"ADeviceMakesTheSampleBeingPlayedDue", kHeard,
                    device(kHeard + 2 * kAhead),
                    {.release_before = kHeard + 26, .run_until = kHeard + kAhead + 1}},
        // It would hold less than min_hold at the wake: given all first.
        // A device counts whole samples: each sleep is a sample (24 + 1) longer, so that the wake
        // finds the target reached.
        ProgramCase{"ADeviceThatWouldRunShortIsGivenAll", kHeldT,
                    device(kHeldTarget + kMinHold - 1),
                    {.release_before = kHeard + 26, .wait = true, .give_all = true,
                     .sleep_clocks = 10 + kSlack + 25}},
        ProgramCase{"ADeviceThatHoldsEnoughIsNot", kHeldT, device(kHeldTarget + kMinHold),
                    {.release_before = kHeard + 26, .wait = true, .sleep_clocks = 10 + kSlack + 25}},
        // Not yet playing: what it was not given is not due, what it was given is as ever.
        ProgramCase{"ADeviceNotYetGivenItsSoundHasNothingOfItDue", kHeard,
                    {.heard_clocks = kHeard, .device_until_clocks = kHeard,
                     .sample_clocks = 24, .device_silent = true},
                    {.release_before = kHeard, .run_until = kHeard + kAhead + 1}},
        ProgramCase{"ADeviceNotYetPlayingWhatItWasGiven", kHeard,
                    {.heard_clocks = kHeard, .device_until_clocks = kHeard + 10,
                     .sample_clocks = 24, .device_silent = true},
                    {.release_before = kHeard + 10, .run_until = kHeard + kAhead + 1}},
        ProgramCase{"ADeviceSleepsAtLeastASample", kHeldT,
                    {.heard_clocks = kHeard, .next_release_clocks = kHeard,
                     .device_until_clocks = kHeard + 2 * kAhead, .sample_clocks = 24},
                    {.release_before = kHeard + 26, .wait = true, .sleep_clocks = 25}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PaceEnd, SleepsUntilTheTargetOrTheNextOutputAndStopsOnceHeard) {
  EXPECT_FALSE(host::sound::pace_end(kHeard, {.heard_clocks = kHeard}).wait);
  Pace p = host::sound::pace_end(kHeard + 9000, {.heard_clocks = kHeard});
  EXPECT_TRUE(p.wait);
  EXPECT_EQ(p.sleep_clocks, 9000u);
  p = host::sound::pace_end(kHeard + 9000,
                            {.heard_clocks = kHeard, .next_release_clocks = kHeard + 700});
  EXPECT_EQ(p.sleep_clocks, 700u);
  EXPECT_EQ(p.release_before, kHeard + 1);
}

TEST(PaceWrites, AreLargeUnlessAllIsAsked) {
  const KeeperTiming t;
  EXPECT_FALSE(host::sound::worth_writing(0, true, t));
  EXPECT_FALSE(host::sound::worth_writing(9599, false, t));
  EXPECT_TRUE(host::sound::worth_writing(9600, false, t));  // 200 ms at 48 kHz
  EXPECT_TRUE(host::sound::worth_writing(1, true, t));
}

// A device kept 1.2 s ahead (57600 samples at 48 kHz, 1431816 clocks): the program wakes as far
// short of it as by default (100 ms, 119318 clocks) and writes 600 ms at a time; one kept less
// far ahead than the default keeps the default.
TEST(PaceWrites, ADeviceKeptFurtherAheadIsWrittenInLargerParts) {
  const KeeperTiming base;
  const KeeperTiming t = host::sound::timing_for_lead(base, 1431816, 57600);
  EXPECT_EQ(t.ahead_clocks, 1431816u);
  EXPECT_EQ(t.slack_clocks, 1431816u - 119318u);
  EXPECT_EQ(t.min_write_samples, 28800u);
  const KeeperTiming same = host::sound::timing_for_lead(base, 300000, 12000);
  EXPECT_EQ(same.ahead_clocks, base.ahead_clocks);
  EXPECT_EQ(same.min_write_samples, base.min_write_samples);
}

TEST(PaceStall, TheSleepDoublesFromHalfAMillisecondUpToFour) {
  EXPECT_EQ(host::sound::stall_sleep_ns(0, false), 0u);
  EXPECT_EQ(host::sound::stall_sleep_ns(4000000, false), 0u) << "a device that moved";
  uint64_t ns = 0;
  std::vector<uint64_t> sleeps;
  for (int i = 0; i < 5; ++i) sleeps.push_back(ns = host::sound::stall_sleep_ns(ns, true));
  EXPECT_EQ(sleeps, (std::vector<uint64_t>{500000, 1000000, 2000000, 4000000, 4000000}));
}

}  // namespace
