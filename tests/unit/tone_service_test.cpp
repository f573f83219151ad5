// The tone service on the virtual PC: what reaches the speaker, when, and how the caller is paced.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pc/guest.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"
#include "tests/unit/tone_harness.h"

namespace {

using tonetest::kSilenceDivisor;
using tonetest::kSubtick;
using tonetest::kToneDivisor;
using tonetest::SoundRun;

uint64_t now() { return pc::machine().now_clocks; }
void wait_until_idle() {
  while (tone_state.playback_running) pc::hlt();
}

struct FirstEntryCase {
  const char* name;
  bool reload_at_half_cycle;
  int idle_periods;            // standard timer periods that pass before the first call
  uint64_t first_after_call;   // clocks from the call to the first subtick
};

class FirstEntry : public testing::TestWithParam<FirstEntryCase> {};

TEST_P(FirstEntry, BeginsAtTheFirstSubtickAndLastsItsDuration) {
  const FirstEntryCase& c = GetParam();
  pc::Config config;
  config.channel0_reload_at_half_cycle = c.reload_at_half_cycle;
  testpc::VirtualPc vpc(config);
  uint64_t called = 0, returned = 0;
  bool idle_restored = false;
  tonetest::run_body(vpc, [&] {
    for (int i = 0; i < c.idle_periods; ++i) pc::hlt();
    called = now();
    play_sound(900, 1.0f);
    returned = now();
    wait_until_idle();
    pc::Machine& m = pc::machine();
    idle_restored = (m.speaker_gate.read() & 3) == 0 && m.pit.channel0_count() == 65536 &&
                    m.vector(0x08) == m.vector(0xF0);
  });

  EXPECT_EQ(returned, called) << "an idle service holds nobody";
  std::vector<SoundRun> runs = tonetest::sound_runs(vpc.speaker.timeline);
  ASSERT_GE(runs.size(), 3u);
  runs.erase(runs.begin(), runs.end() - 3);  // what came before the call was silence
  // Speaker on at the call, still until the first subtick loads the entry.
  EXPECT_EQ(runs[0].start, called);
  EXPECT_EQ(runs[0].level, 1);
  EXPECT_EQ(runs[1].start, called + c.first_after_call);
  EXPECT_EQ(runs[1].divisor, kToneDivisor);
  EXPECT_EQ(runs[1].end - runs[1].start, 33 * kSubtick);
  // Off on the subtick on which it ends, the timer and its handler back at once.
  EXPECT_EQ(runs[2].level, 0);
  EXPECT_EQ(runs[2].end, pc::kNever);
  EXPECT_TRUE(idle_restored);
}

// Restarting at the write: the first subtick is one fast period away. Reloading at the half-cycle
// end: the call falls in the high half of a 65536 count (32768 clocks from its last edge or from
// power-on), which runs out, then a low half of 2048 / 2 = 1024: 32768 + 1024 = 33792.
INSTANTIATE_TEST_SUITE_P(Channel0Reload, FirstEntry,
                         testing::Values(FirstEntryCase{"restart", false, 0, 2048},
                                         FirstEntryCase{"restart_later", false, 3, 2048},
                                         FirstEntryCase{"half_cycle", true, 0, 33792},
                                         FirstEntryCase{"half_cycle_later", true, 1, 33792}),
                         [](const auto& p) { return std::string(p.param.name); });

struct DurationCase {
  float ticks;
  int subticks;  // 0: nothing happens; -1: run-time error 5
};

class DurationRounding : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationRounding, PlaysTheRoundedSubticksOrIsRejected) {
  const DurationCase& c = GetParam();
  testpc::VirtualPc vpc;
  tonetest::run_body(vpc, [&] {
    play_sound(900, c.ticks);
    wait_until_idle();
  });
  std::vector<SoundRun> waves = tonetest::waves(vpc.speaker.timeline);
  EXPECT_EQ(frame_state.error_code, c.subticks < 0 ? 5 : 0);
  if (c.subticks > 0) {
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].subticks(), static_cast<uint64_t>(c.subticks));
    EXPECT_EQ((waves[0].end - waves[0].start) % kSubtick, 0u);
  } else {
    EXPECT_TRUE(waves.empty());
    EXPECT_EQ(vpc.speaker.timeline.segments().size(), 1u) << "the speaker was touched";
  }
}

// units = 22 x ticks rounded half to even, capped at 65535; subticks = units + units / 2.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationRounding,
    testing::Values(DurationCase{0.02f, 0},        // 0.44 units
                    DurationCase{0.25f, 9},        // 5.5 -> 6
                    DurationCase{0.5f, 16},        // 11
                    DurationCase{0.75f, 24},       // 16.5 -> 16
                    DurationCase{1.0f, 33},        // 22
                    DurationCase{3.0f, 99},        // 66
                    DurationCase{1985.9f, 65535},  // 43690 units, the first to reach the cap
                    DurationCase{65535.4f, 65535},
                    DurationCase{65535.5f, -1},    // rounds to 65536
                    DurationCase{-0.0f, -1},
                    DurationCase{-1.0f, -1},
                    DurationCase{std::numeric_limits<float>::infinity(), -1},
                    DurationCase{std::numeric_limits<float>::quiet_NaN(), -1}));

TEST(PlaySound, TooShortToCountNeitherWaitsNorQueues) {
  testpc::VirtualPc vpc;
  uint64_t before = 0, after = 0;
  uint16_t waiting = 0;
  tonetest::run_body(vpc, [&] {
    for (int i = 0; i < 3; ++i) play_sound(900, 1.0f);  // the next full request would wait
    before = now();
    play_sound(5, 0.02f);  // the frequency is not looked at either
    after = now();
    waiting = tone_state.waiting_count;
  });
  EXPECT_EQ(after, before);
  EXPECT_EQ(waiting, 2);
  EXPECT_EQ(frame_state.error_code, 0);
}

struct FrequencyCase {
  int16_t frequency_hz;
  uint32_t divisor;  // 0: run-time error 5
};

class Frequency : public testing::TestWithParam<FrequencyCase> {};

TEST_P(Frequency, GivesItsDivisorOrIsRejectedAfterTheAdmissionWait) {
  const FrequencyCase& c = GetParam();
  testpc::VirtualPc vpc;
  tonetest::run_body(vpc, [&] {
    play_sound(440, 1.0f);
    play_sound(440, 1.0f);
    play_sound(c.frequency_hz, 1.0f);
    wait_until_idle();
  });
  std::vector<SoundRun> runs = tonetest::sound_runs(vpc.speaker.timeline);
  std::vector<SoundRun> waves = tonetest::waves(vpc.speaker.timeline);
  ASSERT_FALSE(waves.empty());
  if (c.divisor == 0) {
    EXPECT_EQ(frame_state.error_code, 5);
    // Rejected only once admitted, in the first entry's last subtick; the exit silences it.
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].subticks(), 32u);
    EXPECT_EQ(runs.back().level, 0);
  } else {
    EXPECT_EQ(frame_state.error_code, 0);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0].subticks(), 66u);
    EXPECT_EQ(waves[1].divisor, c.divisor);
    EXPECT_EQ(waves[1].subticks(), 33u);
  }
  tonetest::expect_machine_restored(vpc);
}

INSTANTIATE_TEST_SUITE_P(Table, Frequency,
                         testing::Values(FrequencyCase{0, kSilenceDivisor},
                                         FrequencyCase{37, 32248}, FrequencyCase{900, 1325},
                                         FrequencyCase{32767, 36}, FrequencyCase{36, 0},
                                         FrequencyCase{5, 0}, FrequencyCase{1, 0},
                                         FrequencyCase{-1, 0}, FrequencyCase{-32768, 0}));

TEST(PlaySound, CallerIsAdmittedInTheLastSubtickOfTheEntryTwoCallsEarlier) {
  struct Call {
    int16_t frequency_hz;
    float ticks;
  };
  // Neighbours differ in pitch so that each entry is a run of its own on the speaker.
  const std::vector<Call> calls = {{900, 1}, {0, 1},    {900, 3}, {0, 2}, {37, 0.25f},
                                   {0, 1},   {900, 1},  {440, 2}, {0, 1}, {900, 0.5f},
                                   {0, 3},   {32767, 1}};
  testpc::VirtualPc vpc;
  std::vector<uint64_t> returned;
  std::vector<uint16_t> waiting;
  uint64_t first_call = 0;
  tonetest::run_body(vpc, [&] {
    first_call = now();
    for (const Call& c : calls) {
      play_sound(c.frequency_hz, c.ticks);
      returned.push_back(now());
      waiting.push_back(uint16_t{tone_state.waiting_count});
      EXPECT_EQ(tone_state.waiting_count, tone_state.queue.count);
    }
    wait_until_idle();
  });
  std::vector<SoundRun> waves = tonetest::waves(vpc.speaker.timeline);
  ASSERT_EQ(waves.size(), calls.size());
  const uint64_t expected_subticks[] = {33, 33, 99, 66, 9, 33, 33, 66, 33, 16, 99, 33};
  for (size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(waiting[k], 2);
    EXPECT_EQ(waves[k].subticks(), expected_subticks[k]);
    EXPECT_EQ(waves[k].end - waves[k].start, expected_subticks[k] * kSubtick);
    if (k + 1 < calls.size()) {
      EXPECT_EQ(waves[k].end, waves[k + 1].start) << "gap";
    }
    uint64_t admitted = k < 2 ? first_call : waves[k - 2].end - kSubtick;
    EXPECT_EQ(returned[k], admitted);
  }
}

TEST(PlaySound, ZeroDurationStopsAtOnceWhateverTheFrequency) {
  for (int16_t f : {int16_t{5}, int16_t{-1}, int16_t{900}}) {
    SCOPED_TRACE(f);
    testpc::VirtualPc vpc;
    uint64_t stopped = 0, restarted = 0;
    bool idle = false;
    tonetest::run_body(vpc, [&] {
      play_sound(900, 1.0f);
      play_sound(0, 1.0f);
      play_sound(440, 1.0f);
      stopped = now();
      play_sound(f, 0.0f);
      pc::Machine& m = pc::machine();
      idle = !tone_state.playback_running && tone_state.waiting_count == 0 &&
             tone_state.remaining_subticks == 0 && tone_state.queue.count == 0 &&
             (m.speaker_gate.read() & 3) == 0 && m.pit.channel0_count() == 65536 &&
             m.vector(0x08) == m.vector(0xF0);
      restarted = now();
      play_sound(440, 1.0f);
      wait_until_idle();
    });
    EXPECT_EQ(frame_state.error_code, 0);
    EXPECT_TRUE(idle);
    std::vector<SoundRun> runs = tonetest::sound_runs(vpc.speaker.timeline);
    std::vector<SoundRun> waves = tonetest::waves(vpc.speaker.timeline);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0].end, stopped) << "the first entry was cut in its last subtick";
    // A new start writes the tone mode again: the next entry starts with a fresh high half.
    EXPECT_EQ(waves[1].start, restarted + kSubtick);
    EXPECT_EQ(waves[1].divisor, 2711u);
    EXPECT_EQ(waves[1].subticks(), 33u);
  }
}

TEST(ToneQueue, EntriesLiveInTheBlockFromDos) {
  testpc::VirtualPc vpc;
  uint16_t segment = 0;
  std::vector<uint16_t> words;
  tonetest::run_body(vpc, [&] {
    play_sound(900, 1.0f);
    play_sound(0, 2.0f);  // both wait: no subtick has come yet
    segment = tone_state.queue.segment;
    for (uint16_t off = 0; off < 8; off += 2) words.push_back(pc::peekw(segment, off));
    const auto& arena = pc::machine().dos.arena;
    auto it = std::find_if(arena.begin(), arena.end(),
                           [&](const pc::MemoryBlock& b) { return b.segment == segment; });
    ASSERT_NE(it, arena.end());
    EXPECT_TRUE(it->owned);
    EXPECT_EQ(it->paragraphs, 16);
  });
  EXPECT_EQ(words, (std::vector<uint16_t>{33, 1325, 66, 18}));
  for (const pc::MemoryBlock& b : vpc.machine->dos.arena) {
    if (b.segment == segment) {
      EXPECT_FALSE(b.owned) << "block not given back at exit";
    }
  }
}

uint32_t bios_ticks() { return pc::machine().memory.read32(0x46C); }

TEST(OnSubtick, InheritedHandlerKeepsTheStandardPace) {
  testpc::VirtualPc vpc;
  std::vector<uint32_t> seen;
  uint32_t at_end = 0;
  uint64_t end_time = 0;
  tonetest::run_body(vpc, [&] {
    uint32_t start = bios_ticks();
    play_sound(900, 100.0f);
    // The first subtick the program ever plays chains; then every 32nd.
    for (int i = 0; i < 65; ++i) {
      pc::hlt();
      seen.push_back(bios_ticks() - start);
    }
    wait_until_idle();
    for (int i = 0; i < 5; ++i) pc::hlt();
    at_end = bios_ticks() - start;
    end_time = now();
  });
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[31], 1u);
  EXPECT_EQ(seen[32], 2u);
  EXPECT_EQ(seen[64], 3u);
  // One tick per 65536 clocks over the whole run, fast timer or not.
  uint64_t expected = end_time / 65536;
  EXPECT_LE(at_end, expected + 1);
  EXPECT_GE(at_end + 1, expected);
}

struct InitCase {
  const char* name;
  std::vector<uint16_t> allocate_errors;
  std::vector<uint16_t> free_errors;
  uint16_t error_code;
};

class BlockErrors : public testing::TestWithParam<InitCase> {};

TEST_P(BlockErrors, AreMappedAndTheMachineIsRestored) {
  const InitCase& c = GetParam();
  testpc::VirtualPc vpc;
  vpc.faults.allocate_errors = c.allocate_errors;
  vpc.faults.free_errors = c.free_errors;
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(frame_state.error_code, c.error_code);
  EXPECT_TRUE(vpc.faults.allocate_errors.empty()) << "retry not made";
  EXPECT_TRUE(vpc.faults.free_errors.empty());
  tonetest::expect_machine_restored(vpc);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockErrors,
    testing::Values(InitCase{"none", {}, {}, 0}, InitCase{"short_once", {8}, {}, 0},
                    InitCase{"short_twice", {8, 8}, {}, 7},
                    InitCase{"arena", {7}, {}, 0x9803},
                    InitCase{"short_then_arena", {8, 7}, {}, 0x9803},
                    InitCase{"other", {9}, {}, 0x9804},
                    InitCase{"release_arena", {}, {7}, 0x9803},
                    InitCase{"release_other", {}, {9}, 0x9804}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
