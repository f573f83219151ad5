// Where an ALSA stream stands between the library's readings, on the tests' own clock: when a
// reading is due, and what the count says before, between and after them.
#include <gtest/gtest.h>

#include <vector>

#include "host/alsa/alsa_count.h"

namespace {

using host::sound::AlsaCount;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kT0 = 5000 * kMs;  // the stream is made here

// A stream made at kT0, started by a write of `samples` at kT0 + started_after_ms.
AlsaCount started(uint64_t started_after_ms, int64_t samples) {
  AlsaCount c(48000);
  c.waits_for_start(kT0);
  c.wrote(samples, true, kT0 + started_after_ms * kMs);
  return c;
}

// The moments (ms after the start) at which a reading was due, over `ms` of calls a millisecond
// apart, each reading giving what the count said.
std::vector<uint64_t> readings(AlsaCount& c, uint64_t start_ns, uint64_t ms) {
  std::vector<uint64_t> at;
  for (uint64_t t = 1; t <= ms; ++t) {
    const uint64_t now = start_ns + t * kMs;
    if (!c.due(now)) continue;
    at.push_back(t);
    c.read(now, c.unheard(now));
  }
  return at;
}

// Nothing plays before a write starts the stream: the count holds all that was written, and the
// library is not asked, however long the stream waits (a write below the start threshold leaves
// it waiting). The write that starts it is the start: the time the stream waited for it is not
// counted as played, where the plugin's first delay counts it.
TEST(AlsaCount, NothingPlaysBeforeTheWriteThatStartsTheStream) {
  AlsaCount c(48000);
  c.waits_for_start(kT0);
  c.wrote(100, false, kT0 + 10 * kMs);
  EXPECT_FALSE(c.running());
  EXPECT_FALSE(c.due(kT0 + 60000 * kMs));
  EXPECT_EQ(c.unheard(kT0 + 60000 * kMs), 100);

  c = started(30, 153600);  // made, then started 30 ms later
  EXPECT_TRUE(c.running());
  EXPECT_EQ(c.unheard(kT0 + 30 * kMs), 153600);
  EXPECT_EQ(c.unheard(kT0 + 40 * kMs), 153600 - 480);
  EXPECT_FALSE(c.due(kT0 + 30 * kMs));
}

// The first reading 100 ms after the start, then twice as long after each, up to every 2 s; the
// same again once a stop drops what the stream holds and a write starts it anew, and none while it
// waits.
TEST(AlsaCount, TheDelayIsReadSoonAfterTheStartThenAtDoublingIntervalsUpTo2s) {
  const std::vector<uint64_t> schedule{100, 300, 700, 1500, 3100, 5100, 7100};
  AlsaCount c = started(0, 48000 * 10);
  EXPECT_EQ(readings(c, kT0, 8000), schedule);

  const uint64_t stop = kT0 + 8500 * kMs;
  c.waits_for_start(stop);
  EXPECT_EQ(c.unheard(stop), 0);
  EXPECT_TRUE(readings(c, stop, 3000).empty());
  const uint64_t again = stop + 3000 * kMs;
  c.wrote(48000 * 10, true, again);
  EXPECT_EQ(readings(c, again, 8000), schedule);
}

// A reading sets the count right: through the plugin the server's count comes in a few ms later
// than the guess, and the count goes on from it.
TEST(AlsaCount, AReadingIsTheCountFromThen) {
  AlsaCount c = started(0, 153600);
  const uint64_t at = kT0 + 100 * kMs;
  ASSERT_TRUE(c.due(at));
  c.read(at, 153600 - 4800 + 96);  // 2 ms less played than the clock says
  EXPECT_EQ(c.unheard(at), 153600 - 4800 + 96);
  EXPECT_EQ(c.unheard(at + 10 * kMs), 153600 - 4800 + 96 - 480);
  c.read(at + 300 * kMs, -5);  // a negative delay is nothing left
  EXPECT_EQ(c.unheard(at + 300 * kMs), 0);
}

// Once all is written the delay is read on every call in the last fifth of a second, though the
// next reading is not yet due; a delay that stops moving short of zero (a plugin run dry) is
// carried on by the clock, so the end comes on time.
TEST(AlsaCount, AtTheEndTheLastFifthOfASecondIsReadAndAStuckDelayIsCarriedOn) {
  AlsaCount c = started(0, 12000);  // a quarter of a second
  EXPECT_FALSE(c.due(kT0 + 60 * kMs));
  c.ending();
  EXPECT_FALSE(c.due(kT0 + 10 * kMs));
  EXPECT_TRUE(c.due(kT0 + 60 * kMs));
  c.read(kT0 + 60 * kMs, 12000 - 2880);
  EXPECT_TRUE(c.due(kT0 + 61 * kMs));
  // It stops at 2048 samples from 200 ms on.
  c.read(kT0 + 200 * kMs, 2048);
  c.read(kT0 + 220 * kMs, 2048);
  c.read(kT0 + 240 * kMs, 2048);
  EXPECT_EQ(c.unheard(kT0 + 220 * kMs), 2048 - 960);
  EXPECT_EQ(c.unheard(kT0 + 243 * kMs), 0);
}

}  // namespace
