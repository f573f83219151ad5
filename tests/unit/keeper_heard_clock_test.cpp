// What the listener has heard, by each kind of clock, and where a stream stands, each on its own:
// a table of readings in time order for each, with what each reading must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/keeper/heard_clock.h"
#include "host/keeper/stream_position.h"
#include "host/render/speaker_renderer.h"

namespace {

using host::sound::DeviceHeard;
using host::sound::MonotonicHeard;
using host::sound::ns_to_clocks;
using host::sound::StreamPosition;

constexpr uint64_t kMs = 1000000;

TEST(HeardClock, ClocksAndNanosecondsConvertWithoutDrift) {
  EXPECT_EQ(ns_to_clocks(1000 * kMs), 1193180u);
  EXPECT_EQ(host::sound::clocks_to_ns(1193180), 1000 * kMs);
  // An hour converts as exactly as a second: nothing is lost to an intermediate product.
  EXPECT_EQ(ns_to_clocks(3600 * 1000 * kMs), uint64_t{3600} * 1193180);
  EXPECT_EQ(host::sound::clocks_to_ns(uint64_t{3600} * 1193180), 3600 * 1000 * kMs);
  EXPECT_EQ(ns_to_clocks(838), 0u);  // less than one clock
  EXPECT_EQ(ns_to_clocks(839), 1u);
}

// The monotonic clock: heard runs on from where it was started, stands still while paused, and
// a hold-back moves its start later.
TEST(HeardClock, TheMonotonicClock) {
  enum class Op { start, heard, pause, resume, hold_back };
  struct Step {
    Op op;
    uint64_t ms;          // the time of the step (hold_back: how long)
    uint64_t clocks = 0;  // start: from where; heard: what it must give
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"runs on from its start",
       {{Op::start, 1000, 5000}, {Op::heard, 1000, 5000}, {Op::heard, 1500, 5000 + 596590}}},
      {"before its start it gives the start",
       {{Op::start, 1000, 5000}, {Op::heard, 900, 5000}}},
      {"a pause holds it; the resume goes on from there",
       {{Op::start, 0, 0},
        {Op::heard, 100, 119318},
        {Op::pause, 100},
        {Op::heard, 5000, 119318},
        {Op::resume, 5000},
        {Op::heard, 5100, 238636}}},
      {"a second pause keeps the first; a resume without a pause changes nothing",
       {{Op::start, 0, 0},
        {Op::pause, 100},
        {Op::pause, 300},
        {Op::resume, 1000},
        {Op::resume, 2000},
        {Op::heard, 1100, 238636}}},
      {"held back: nothing is heard for that long",
       {{Op::start, 0, 0}, {Op::hold_back, 2000}, {Op::heard, 2000, 0}, {Op::heard, 2100, 119318}}},
      {"started again: from the new start, even while paused",
       {{Op::start, 0, 0}, {Op::pause, 100}, {Op::start, 200, 7}, {Op::heard, 200, 7},
        {Op::heard, 300, 7 + 119318}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MonotonicHeard h;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const uint64_t ns = s.ms * kMs;
      switch (s.op) {
        case Op::start: h.start(s.clocks, ns); break;
        case Op::heard: EXPECT_EQ(h.heard(ns), s.clocks) << "step " << i; break;
        case Op::pause: h.pause(ns); break;
        case Op::resume: h.resume(ns); break;
        case Op::hold_back: h.hold_back(ns); break;
      }
    }
  }
}

// A device: its count is the listener's while it keeps within 200 ms of the clock carried on from
// where it last kept pace; a device slow to start is waited for; one that falls behind is
// followed by the clock and caught up when it plays again or runs dry, or given up after 2 s.
TEST(HeardClock, TheDevice) {
  const host::sound::SpeakerRenderer renderer(48000);
  auto played = [&](uint64_t samples) { return renderer.clocks_at(samples); };
  using A = DeviceHeard::Action;
  struct Reading {
    uint64_t ms;
    uint64_t sent, pending;
    uint64_t heard;  // what it must give
    A action;
    bool behind;
  };
  struct Case {
    const char* what;
    std::vector<Reading> readings;
  };
  const Case cases[] = {
      {"slow to start: the listener starts when it does",
       {{300, 24000, 24000, 0, A::none, false},
        {400, 24000, 19200, played(4800), A::none, false},
        {500, 24000, 14400, played(9600), A::none, false}}},
      {"holding sound and never starting: given up after 2 s, on the clock",
       {{1000, 24000, 24000, 0, A::none, false},
        {2000, 24000, 24000, 0, A::none, false},
        {2001, 24000, 24000, ns_to_clocks(2001 * kMs), A::give_up, false}}},
      {"given nothing: waited for without end",
       {{5000, 0, 0, 0, A::none, false}}},
      {"200 ms behind the clock is still its count; one clock more is the clock's",
       {{100, 48000, 43200, played(4800), A::none, false},
        // 500 ms later it has played 300 ms more: exactly 200 ms behind.
        {600, 48000, 28800, played(19200), A::none, false},
        {601, 48000, 28800, played(4800) + ns_to_clocks(501 * kMs), A::none, true}}},
      {"behind and playing again: caught up",
       {{100, 48000, 43200, played(4800), A::none, false},
        {700, 48000, 43200, played(4800) + ns_to_clocks(600 * kMs), A::none, true},
        {800, 48000, 42000, played(4800) + ns_to_clocks(700 * kMs), A::catch_up, true}}},
      {"behind and run dry: caught up",
       {{100, 4800, 0, played(4800), A::none, false},
        {700, 4800, 0, played(4800) + ns_to_clocks(600 * kMs), A::catch_up, true}}},
      {"behind and silent for 2 s: given up",
       {{100, 48000, 43200, played(4800), A::none, false},
        {400, 48000, 43200, played(4800) + ns_to_clocks(300 * kMs), A::none, true},
        {2400, 48000, 43200, played(4800) + ns_to_clocks(2300 * kMs), A::none, true},
        {2401, 48000, 43200, played(4800) + ns_to_clocks(2301 * kMs), A::give_up, true}}},
      {"ahead of the clock: the clock follows it, and is not pulled back by a pause",
       {{100, 96000, 91200, played(4800), A::none, false},
        {200, 96000, 81600, played(14400), A::none, false},
        // Dry for a moment: 400 ms on, it has played nothing more, and is 400 ms behind the
        // clock carried on from where it led.
        {600, 96000, 81600, played(14400) + ns_to_clocks(400 * kMs), A::none, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceHeard d(2000 * kMs);
    d.restart(0);
    for (size_t i = 0; i < c.readings.size(); ++i) {
      const Reading& r = c.readings[i];
      const DeviceHeard::Reading got = d.read(r.ms * kMs, r.sent, r.pending, renderer);
      EXPECT_EQ(got.heard_clocks, r.heard) << "reading " << i;
      EXPECT_EQ(got.action, r.action) << "reading " << i;
      EXPECT_EQ(d.behind(), r.behind) << "reading " << i;
      EXPECT_EQ(d.last_clocks(), r.heard) << "reading " << i;
      EXPECT_EQ(d.last_ns(), r.ms * kMs) << "reading " << i;
    }
  }
}

// Caught up, it plays on from there: its count counts again from where it was put, and the
// clock from then.
TEST(HeardClock, ADeviceCaughtUpCountsFromWhereItWasPut) {
  const host::sound::SpeakerRenderer renderer(48000);
  DeviceHeard d(2000 * kMs);
  d.restart(0);
  d.read(100 * kMs, 4800, 0, renderer);
  EXPECT_EQ(d.read(700 * kMs, 4800, 0, renderer).action, DeviceHeard::Action::catch_up);
  const uint64_t at = renderer.clocks_at(33600);
  d.caught_up(at, 700 * kMs);
  EXPECT_FALSE(d.behind());
  // Given 4800 more from sample 33600, it has played 2400 of them 50 ms later.
  const DeviceHeard::Reading r = d.read(750 * kMs, 38400, 2400, renderer);
  EXPECT_EQ(r.heard_clocks, renderer.clocks_at(36000));
  EXPECT_EQ(r.action, DeviceHeard::Action::none);
  // Taken up again after a stop: from its last reading, waiting for it to start.
  d.set_last(renderer.clocks_at(36000));
  d.restart(10000 * kMs);
  EXPECT_EQ(d.read(12500 * kMs, 38400, 0, renderer).heard_clocks, renderer.clocks_at(38400));
}

// A stream's position: measured, then counted down by the clock and up by what is written, never
// below zero, and held while the stream is not running.
TEST(StreamPosition, MeasuredThenCarriedByTheClock) {
  struct Step {
    enum { measure, wrote, unheard } op;
    uint64_t ms;
    int64_t samples;  // measure: unheard then; wrote: how many; unheard: what it must give
    bool running = true;
  };
  struct Case {
    const char* what;
    uint32_t rate;
    std::vector<Step> steps;
  } cases[] = {
      {"counted down by the clock",
       48000,
       {{Step::measure, 1000, 4800}, {Step::unheard, 1000, 4800}, {Step::unheard, 1050, 2400},
        {Step::unheard, 1099, 48}}},
      {"never below zero",
       48000,
       {{Step::measure, 1000, 4800}, {Step::unheard, 1100, 0}, {Step::unheard, 9000, 0}}},
      {"before the measure: what was measured",
       48000,
       {{Step::measure, 1000, 4800}, {Step::unheard, 500, 4800}}},
      {"what is written counts up",
       48000,
       {{Step::measure, 1000, 4800},
        {Step::wrote, 1010, 2400},
        {Step::unheard, 1050, 4800},
        {Step::unheard, 1150, 0}}},
      {"written after it ran out: counted as played unless measured again first",
       48000,
       {{Step::measure, 1000, 0}, {Step::wrote, 1500, 4800}, {Step::unheard, 1500, 0}}},
      {"not running: held, with what is written",
       48000,
       {{Step::measure, 1000, 4800, false},
        {Step::unheard, 3000, 4800},
        {Step::wrote, 3000, 100},
        {Step::unheard, 4000, 4900}}},
      {"a new measure forgets what was written before it",
       48000,
       {{Step::measure, 1000, 4800},
        {Step::wrote, 1010, 2400},
        {Step::measure, 1020, 1000},
        {Step::unheard, 1020, 1000}}},
      {"a measure below zero counts as none",
       48000,
       {{Step::measure, 1000, -10}, {Step::unheard, 1000, 0}}},
      {"at its own rate",
       44100,
       {{Step::measure, 1000, 44100}, {Step::unheard, 1500, 22050}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPosition p(c.rate);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      switch (s.op) {
        case Step::measure:
          p.measure(s.ms * kMs, s.samples, s.running);
          EXPECT_EQ(p.measured_ns(), s.ms * kMs);
          EXPECT_EQ(p.measured(), s.samples);
          EXPECT_EQ(p.running(), s.running);
          break;
        case Step::wrote: p.wrote(s.samples); break;
        case Step::unheard: EXPECT_EQ(p.unheard_at(s.ms * kMs), s.samples) << "step " << i; break;
      }
    }
  }
}

}  // namespace
