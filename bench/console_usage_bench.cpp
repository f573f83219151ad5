// The usage screen on the virtual PC, to the screen and to a file: how long one run takes, and
// how many display events and DOS writes it costs per character.
#include <benchmark/benchmark.h>

#include "pc/machine.h"
#include "services/frame/frame.h"

namespace {

// Builds a virtual PC on stub ports for each iteration and runs the program on it with a default
// config. The stubs return at once, so the time measured is the machine's and the program's own
// work. run_usage resets both counting stubs at the top of the loop, so the counters reported
// after it belong to the last run alone, not to a sum over iterations. The two benchmarks differ
// only in the device word that the handles answer with.
struct NullClock : pc::Clock {
  void advance_to(uint64_t) override {}
};
struct CountingDisplay : pc::DisplaySink {
  uint64_t events = 0, cells = 0;
  void display_event(const pc::DisplayEvent& e) override {
    ++events;
    if (e.kind == pc::DisplayEvent::Kind::cell) ++cells;
  }
};
struct CountingHandles : pc::Handles {
  uint16_t info = 0x80D3;
  uint64_t writes = 0;
  uint16_t device_info(uint16_t) override { return info; }
  pc::WriteResult write_byte(uint16_t, uint8_t, uint64_t) override {
    ++writes;
    return {};
  }
};
struct NoSpeaker : pc::Speaker {
  void speaker_changed(const pc::SpeakerChange&) override {}
};
struct NoKeys : pc::Keyboard {
  void flush() override {}
  // Answers at once, so a program that asks for a key cannot stall the loop.
  uint8_t wait_key() override { return 13; }
};

void run_usage(benchmark::State& state, bool redirected) {
  pc::Config config;
  CountingDisplay display;
  CountingHandles handles;
  for (auto _ : state) {
    NullClock clock;
    display = CountingDisplay{};
    handles = CountingHandles{};
    // Must follow the reset above, which puts the default word back.
    if (redirected) handles.info = 0x0002;
    NoKeys keys;
    NoSpeaker speaker;
    pc::Machine m(config, pc::HostPorts{clock, display, handles, keys, speaker});
    m.run(&start_program);
  }
  state.counters["display_events"] = static_cast<double>(display.events);
  state.counters["non_cell_events"] = static_cast<double>(display.events - display.cells);
  state.counters["dos_writes"] = static_cast<double>(handles.writes);
}

void BM_UsageScreen(benchmark::State& state) { run_usage(state, false); }
void BM_UsageRedirected(benchmark::State& state) { run_usage(state, true); }

}  // namespace

BENCHMARK(BM_UsageScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsageRedirected)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
