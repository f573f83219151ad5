// The renderer on its own: a whole 126-character message's speaker timeline to 48 kHz PCM, in
// the steps the keeper takes for a file. Reports how many times faster than real time it runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/render/speaker_renderer.h"
#include "bench/longest_message.h"
#include "pc/machine.h"
#include "services/frame/frame.h"

namespace {

struct Quiet : pc::Clock, pc::DisplaySink, pc::Handles, pc::Keyboard {
  host::sound::SpeakerTimeline timeline;
  void advance_to(uint64_t) override {}
  void display_event(const pc::DisplayEvent&) override {}
  uint16_t device_info(uint16_t) override { return 0x0002; }
  pc::WriteResult write_byte(uint16_t, uint8_t, uint64_t) override { return {}; }
  void flush() override {}
  uint8_t wait_key() override { return 13; }
};

void BM_RenderMessage126(benchmark::State& state) {
  Quiet q;
  pc::Config config;
  config.command_tail = longest_message();
  pc::Machine m(config, pc::HostPorts{q, q, q, q, q.timeline});
  m.run(&start_program);
  const uint64_t end = m.now_clocks;
  std::vector<int16_t> buf(16384);
  for (auto _ : state) {
    host::sound::SpeakerRenderer r(48000);
    for (uint64_t t = 0; t < end; t += pc::kClocksPerSecond / 4) {
      r.render_until(q.timeline, t);
      while (r.read(buf.data(), buf.size()) > 0) {
      }
    }
    r.render_until(q.timeline, end + 1);
    r.end_at(end + 1);
    while (r.read(buf.data(), buf.size()) > 0) {
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(end) / pc::kClocksPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RenderMessage126)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
