/*
 * Runs a test's body inside the virtual PC and turns the recorded speaker timeline into runs of
 * one pitch. run_body stores the body and starts the machine at body_entry, which resets the
 * services, takes over vector F0h, starts the console and the tone service, calls the body and
 * ends the program.
 */
#include "tests/unit/tone_harness.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "pc/guest.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace tonetest {

namespace {

// body_entry is passed only the entry registers, so the body reaches it through here.
std::function<void()> g_body;

void dos_call(pc::Regs& r) { pc::int86(0x21, r); }

void body_entry(const pc::EntryRegs& entry) {
  // These are globals that outlive a virtual PC; without the reset one test would start in the
  // state the last one left.
  frame_state = FrameState{};
  console_state = ConsoleState{};
  tone_state = ToneState{};
  std::fesetround(FE_TONEAREST);

  // Give DOS back all but the program's 64 KiB, so that the tone block can be had.
  const uint16_t psp = entry.ds;
  frame_state.psp_segment = psp;
  frame_state.code_segment = entry.cs;
  pc::Regs r;
  r.ax.set_hi(0x4A);
  r.es = psp;
  // Paragraphs to keep: 0x10 for the prefix, 0x400 for code, 0x1000 for data.
  r.bx.x = 0x1410;
  dos_call(r);

  // Function 35h returns the old vector in ES:BX; it must be saved before 25h overwrites it.
  r = pc::Regs{};
  r.ax.x = 0x35F0;
  dos_call(r);
  frame_state.saved_vectorF0 = pc::FarPtr{r.es, r.bx.x};
  pc::FarPtr timer = pc::machine().vector(0x08);
  r = pc::Regs{};
  r.ax.x = 0x25F0;
  r.ds = timer.segment;
  r.dx.x = timer.offset;
  dos_call(r);
  frame_state.progress.vectorF0_taken = true;

  console_start();
  frame_state.progress.console_started = true;
  tone_init();
  frame_state.progress.tone_initialised = true;

  g_body();
  end_program();
}

}  // namespace

pc::RunResult run_body(testpc::VirtualPc& vpc, std::function<void()> body) {
  g_body = std::move(body);
  return vpc.machine->run(&body_entry);
}

std::vector<SoundRun> sound_runs(const host::sound::SpeakerTimeline& timeline) {
  std::vector<SoundRun> runs;
  const auto& segments = timeline.segments();
  for (size_t i = 0; i < segments.size(); ++i) {
    const pc::SpeakerSegment& s = segments[i];
    uint64_t end = i + 1 < segments.size() ? segments[i + 1].start_clocks : pc::kNever;
    SoundRun run{s.start_clocks, end, s.constant() ? 0 : s.high_clocks + s.low_clocks,
            s.constant() ? s.start_level : int8_t{0}};
    // A wave of the same divisor extends the last run, whatever its phase; steady levels are not
    // joined, and a stretch of no length starts no run.
    if (!runs.empty() && run.divisor != 0 && runs.back().divisor == run.divisor)
      runs.back().end = end;
    else if (run.end != run.start)
      runs.push_back(run);
  }
  return runs;
}

std::vector<SoundRun> waves(const host::sound::SpeakerTimeline& timeline) {
  std::vector<SoundRun> out;
  for (const SoundRun& r : sound_runs(timeline))
    if (r.divisor != 0) out.push_back(r);
  return out;
}

void expect_machine_restored(const testpc::VirtualPc& vpc) {
  const pc::Machine& m = *vpc.machine;
  testpc::VirtualPc fresh;
  EXPECT_EQ(m.speaker_gate.read() & 0x03, 0) << "speaker left on";
  EXPECT_EQ(m.pit.channel0_count(), 65536u) << "system timer left fast";
  EXPECT_EQ(m.vector(0x08), fresh.machine->vector(0x08)) << "inherited timer handler not back";
  EXPECT_EQ(m.vector(0xF0), fresh.machine->vector(0xF0)) << "spare vector not given back";
  EXPECT_EQ(m.pic.mask & 0x01, 0) << "IRQ0 left masked";
  EXPECT_EQ(vpc.speaker.timeline.segments().back().start_level, 0) << "speaker not at rest";
}

}  // namespace tonetest
