// How long each call into the PulseAudio sink keeps the caller, against a private server that
// answers at once, one whose every answer is 1.5 s late, one stopped 1 s in, and one that never
// stops sending. The sink is driven as the keeper drives it: woken every 20 to 50 ms, asked what
// is left, and topped up to 450 ms ahead, for 6 s. Usage: pulse_call_figures
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/sink/sound_sink.h"
#include "tests/support/flooding_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/slow_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// At 48 samples to the millisecond, the whole-millisecond top-ups in drive() turn into sample
// counts without rounding.
constexpr uint32_t kRate = 48000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The sink runs inside this process, so the server's settings have to be in our own environment
// before drive() opens it. Splitting at the first '=' leaves further ones in the value.
void use_env(const std::vector<std::string>& env) {
  for (const std::string& kv : env) {
    const size_t eq = kv.find('=');
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
}

// meanwhile: run once, 1 s in.
void drive(const char* name, const std::function<void()>& meanwhile = {}) {
  host::sound::SoundSink sink;
  std::string why;
  auto t = Clock::now();
  // 600 ms at this rate is 28800 samples.
  const bool opened = host::sound::open_pulse_sink(kRate, kRate * 600 / 1000, sink, why);
  const double open_ms = ms_since(t);
  if (!opened) {
    std::printf("  %-22s open %6.1f ms, failed: %s\n", name, open_ms, why.c_str());
    return;
  }
  double worst_write = 0, worst_pending = 0;
  int calls = 0;
  std::string failure;
  const auto t0 = Clock::now();
  double written_ms = 0;
  bool met = false;
  std::vector<int16_t> tone;
  for (int i = 0; ms_since(t0) < 6000 && failure.empty(); ++i) {
    // The pauses cycle through 20, 30, 40 and 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (i % 4)));
    // Done before t is taken, so that the time meanwhile() needs is not charged to a call on the
    // sink.
    if (!met && meanwhile && ms_since(t0) >= 1000) {
      meanwhile();
      met = true;
    }
    t = Clock::now();
    const int64_t p = sink.pending(sink.state);
    worst_pending = std::max(worst_pending, ms_since(t));
    ++calls;
    // A negative count is the sink's failure; the error text is fetched before close() ends the
    // sink's state.
    if (p < 0) {
      failure = sink.error(sink.state);
      break;
    }
    // The lead is reckoned from the wall clock, not from p: with 1000 ms written after 600 ms, 400
    // ms are ahead and 50 ms (2400 samples) are due. The first pass, about 20 ms in, writes some
    // 470 ms.
    const int top_up = static_cast<int>(450 - (written_ms - ms_since(t0)));
    if (top_up <= 0) continue;
    tone.assign(static_cast<size_t>(kRate / 1000 * top_up), (i / 10) % 2 ? 4000 : 0);
    t = Clock::now();
    const bool ok = sink.write(sink.state, tone.data(), tone.size());
    worst_write = std::max(worst_write, ms_since(t));
    ++calls;
    written_ms += top_up;
    // A failed write ends the loop through its condition, after its time has been counted.
    if (!ok) failure = sink.error(sink.state);
  }
  std::printf("  %-22s open %6.1f ms, worst pending %5.1f ms, worst write %5.1f ms, %d calls%s%s\n",
              name, open_ms, worst_pending, worst_write, calls, failure.empty() ? "" : ", failed: ",
              failure.c_str());
  sink.close(sink.state);
}

}  // namespace

int main() {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 0;
  }
  pulsetest::PulseServer server;
  const std::string why = server.start();
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 0;
  }
  const std::vector<std::string> env = server.client_env();
  const std::string native = server.dir() + "/native";
  std::printf("Time each call keeps the caller (the open waits up to 150 ms, every other call\n"
              "up to 50 ms on the server):\n");
  // Sets the whole client environment once; the later cases replace PULSE_SERVER alone.
  use_env(env);
  drive("undisturbed");

  pulsetest::SlowServer slow(native, server.dir() + "/slow", 1500);
  setenv("PULSE_SERVER", ("unix:" + server.dir() + "/slow").c_str(), 1);
  drive("answers 1.5 s late");

  pulsetest::FloodingServer flood(native, server.dir() + "/flood");
  setenv("PULSE_SERVER", ("unix:" + server.dir() + "/flood").c_str(), 1);
  drive("flooding");

  setenv("PULSE_SERVER", ("unix:" + native).c_str(), 1);
  // Pausing comes last because the slow and flooding cases were given the same server's socket.
  drive("stopped 1 s in", [&] { server.pause(); });
  server.resume();
  return 0;
}
