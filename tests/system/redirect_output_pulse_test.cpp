// Redirected output while a device plays: its bytes are written as the program writes them, so
// they lead the sound; the lead stays under 100 ms and the sound has no dropout. Measured through
// a private PulseAudio server: each echo byte's arrival at a pipe reader against the moment its
// tone is heard in the monitor, on one monotonic clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/support/bounded_wait.h"
#include "tests/support/pulse_server.h"
#include "tests/support/stamped_recording.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

constexpr uint32_t kRate = 48000;

TEST(RedirectedOutputWithSound, TheEchoOnAPipeLeadsItsToneByLessThan100MsWithNoDropout) {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  const std::string message = "PARIS 73";
  testpc::VirtualPc vpc(testpc::with_tail(message));
  vpc.run();
  const auto spans = wavan::audible_spans(vpc.speaker.timeline.segments(), vpc.machine->now_clocks + 1, kRate);

  pulsetest::StampedRecording recording(server.client_env(), pulsetest::PulseServer::kSink);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // parec under way
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=pulse");
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, message}, env, true);
  std::vector<uint64_t> element_arrivals;
  size_t seen = 0;
  bounded::read_until(
      c.out,
      [&](const std::string& got) {
        const uint64_t t = pulsetest::steady_ns();
        for (; seen < got.size(); ++seen)
          if (got[seen] == '\xF9' || got[seen] == '-') element_arrivals.push_back(t);
        return false;
      },
      "the end of the program's output");
  close(c.out);
  EXPECT_EQ(pulsetest::wait_for(c.pid, nullptr, "the program"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pulsetest::Stamped& heard = recording.stop();

  // Every tone, whole and at its place: no dropout.
  const auto runs = wavan::sound_runs(heard.samples, 8192, 100);
  ASSERT_EQ(runs.size(), spans.size()) << "tones split, lost or added";
  auto ms_of_samples = [](uint64_t s) { return static_cast<double>(s) * 1000.0 / kRate; };
  auto ms_of_clocks = [](uint64_t clocks) { return static_cast<double>(clocks) * 1000.0 / pc::kClocksPerSecond; };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i));
    EXPECT_NEAR(ms_of_samples(runs[i].begin - runs[0].begin), ms_of_clocks(spans[i].begin - spans[0].begin), 3);
    EXPECT_NEAR(ms_of_samples(runs[i].length()), ms_of_clocks(spans[i].length()), 3);
  }
  ASSERT_EQ(element_arrivals.size(), runs.size());
  std::vector<double> leads_ms;
  for (size_t i = 0; i < runs.size(); ++i)
    leads_ms.push_back((static_cast<double>(heard.heard_ns(runs[i].begin)) - static_cast<double>(element_arrivals[i])) / 1e6);
  const double mean = std::accumulate(leads_ms.begin(), leads_ms.end(), 0.0) / static_cast<double>(leads_ms.size());
  const double worst = *std::max_element(leads_ms.begin(), leads_ms.end());
  std::printf("echo lead on a pipe through PulseAudio: mean %.1f ms, worst %.1f ms over %zu elements\n",
              mean, worst, leads_ms.size());
  // The program runs at most 90 ms ahead of what the device says was heard; the recording's own
  // clock is right to a few milliseconds.
  EXPECT_LT(worst, 100.0);
}

}  // namespace
