#pragma once
// Runs a piece of guest code as the program's body on a virtual PC, after the start-up the tone
// service needs, and reads the speaker timeline back as runs of one pitch.
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/machine.h"
#include "tests/support/virtual_pc.h"

namespace tonetest {

constexpr uint64_t kSubtick = 2048;
constexpr uint32_t kToneDivisor = 1325;  // 900 Hz
constexpr uint32_t kSilenceDivisor = 18;

// Start-up as far as the tone service needs it, then `body`, then the normal end. A run-time
// error inside `body` ends the run the way it ends the program.
pc::RunResult run_body(testpc::VirtualPc& vpc, std::function<void()> body);

// What the speaker does over a stretch of time: a square wave of one divisor, or a steady level.
struct SoundRun {
  uint64_t start = 0;
  uint64_t end = 0;        // kNever for the last
  uint32_t divisor = 0;    // 0: steady
  int8_t level = 0;        // steady: -1, 0 or +1
  uint64_t subticks() const { return (end - start) / kSubtick; }
};
// Consecutive segments of the same divisor count as one run.
std::vector<SoundRun> sound_runs(const host::sound::SpeakerTimeline& timeline);
// Only the square waves, in order.
std::vector<SoundRun> waves(const host::sound::SpeakerTimeline& timeline);

// The machine is as the program found it: speaker off, standard timer, inherited handler.
void expect_machine_restored(const testpc::VirtualPc& vpc);

}  // namespace tonetest
