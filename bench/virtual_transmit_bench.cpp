// A whole 126-character message on the virtual PC with a simulated clock: how long the machine
// takes to run what lasts minutes of sound, and how many timer interrupts that is.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/longest_message.h"
#include "pc/machine.h"
#include "services/frame/frame.h"

namespace {

// The ports here drop their output and answer at once, so the time measured is nearly all the
// machine's own work. Each iteration builds fresh ports and a fresh machine, runs the program to
// its end, and leaves its virtual time and clock advances for the counters.
struct NullClock : pc::Clock {
  uint64_t advances = 0;
  void advance_to(uint64_t) override { ++advances; }
};
struct NullDisplay : pc::DisplaySink {
  void display_event(const pc::DisplayEvent&) override {}
};
struct NullHandles : pc::Handles {
  uint16_t info = 0x80D3;  // the console
  // The same word answers for every handle, so changing info redirects them all.
  uint16_t device_info(uint16_t) override { return info; }
  pc::WriteResult write_byte(uint16_t, uint8_t, uint64_t) override { return {}; }
};
struct NoSpeaker : pc::Speaker {
  void speaker_changed(const pc::SpeakerChange&) override {}
};
struct NoKeys : pc::Keyboard {
  void flush() override {}
  // A CR at once, so a key prompt cannot hold up the benchmark.
  uint8_t wait_key() override { return 13; }
};

void run_message(benchmark::State& state, bool redirected) {
  pc::Config config;
  config.command_tail = longest_message();
  uint64_t virtual_clocks = 0, interrupts = 0;
  for (auto _ : state) {
    NullClock clock;
    NullDisplay display;
    NullHandles handles;
    // Bit 7 is clear here and set in 80D3h: the program sees a file instead of a character device.
    if (redirected) handles.info = 0x0002;
    NoKeys keys;
    NoSpeaker speaker;
    pc::Machine m(config, pc::HostPorts{clock, display, handles, keys, speaker});
    m.run(&start_program);
    // Overwritten, not summed: the counters describe one message however many iterations run.
    virtual_clocks = m.now_clocks;
    interrupts = clock.advances;
  }
  state.counters["virtual_s"] = static_cast<double>(virtual_clocks) / pc::kClocksPerSecond;
  state.counters["interrupts"] = static_cast<double>(interrupts);
  // The library multiplies by the iterations and divides by the time: 1000 interrupts over 50
  // iterations in 0.1 s give 500,000 per second.
  state.counters["interrupts_per_s"] =
      benchmark::Counter(static_cast<double>(interrupts), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Message126Console(benchmark::State& state) { run_message(state, false); }
void BM_Message126Redirected(benchmark::State& state) { run_message(state, true); }

BENCHMARK(BM_Message126Console)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message126Redirected)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
