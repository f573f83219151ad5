// The PC speaker's events for what the program plays on the virtual PC: one per change of the
// speaker, at its exact clock, with the tone off on every way out. The changes are those the
// virtual PC's fake speaker logged; the keeper is the real one with the PC speaker as its output,
// on a clock of the test's own that holds the program at every tick (nothing runs ahead), so each
// event goes out at its exact virtual time; the device is a FIFO, and each event is read back
// with the time it was stamped with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <linux/input.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/keeper/heard_clock.h"
#include "host/keeper/real_time_keeper.h"
#include "host/signals/signals.h"
#include "host/speaker/pc_speaker_output.h"
#include "host/speaker/pc_speaker_tone.h"
#include "host/time/os_time.h"
#include "tests/support/virtual_pc.h"
#include "tests/unit/tone_harness.h"

namespace {

namespace fs = std::filesystem;
using host::sound::PcSpeakerDevice;
using host::sound::RealTimeKeeper;
using tonetest::kSubtick;

constexpr uint64_t kNsPerSecond = 1000000000;
// An event's stamp is in microseconds, and clocks and nanoseconds part by a rounding each way.
constexpr uint64_t kStampSlackClocks = 3;

struct Event {
  uint64_t clocks;
  int32_t hz;
  uint64_t stamp_ns = 0;  // as the record has it, in whole microseconds
};

std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "{" << e.clocks << ", " << e.hz << "}";
}

void expect_events(const std::vector<Event>& got, const std::vector<Event>& expected) {
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].hz, expected[i].hz) << "event " << i;
    const uint64_t d = got[i].clocks > expected[i].clocks ? got[i].clocks - expected[i].clocks
                                                          : expected[i].clocks - got[i].clocks;
    EXPECT_LE(d, kStampSlackClocks) << "event " << i << " at " << got[i].clocks << ", due at "
                                    << expected[i].clocks;
  }
}

// Time moves only when the keeper waits, to the end of the wait. An event that never comes would
// have the keeper wait without end: that fails here, with a message.
struct FakeClock : host::sound::OsTime {
  static constexpr int kMostWaits = 200000;
  uint64_t now = 1000 * kNsPerSecond;
  int waits = 0;
  std::vector<uint64_t> deadlines;  // of every wait, in order
  bool exact = false;               // asked to keep exact time
  std::vector<bool> exact_asks;     // every change asked for, in order
  uint64_t now_ns() override { return now; }
  int wait(int, short, uint64_t deadline) override {
    if (++waits > kMostWaits)
      throw std::runtime_error("the keeper waited " + std::to_string(kMostWaits) +
                               " times without the run coming to its end");
    deadlines.push_back(deadline);
    if (deadline != host::sound::kNoDeadline && deadline > now) now = deadline;
    return 0;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t deadline) override { return wait(-1, 0, deadline); }
  void check() override { host::signals::check(); }
  void keep_exact_time(bool on) override {
    exact = on;
    exact_asks.push_back(on);
  }
};

// The program held at every tick until it is heard: virtual time is the clock's.
host::sound::KeeperTiming exact_timing() {
  host::sound::KeeperTiming t;
  t.ahead_clocks = 0;
  t.slack_clocks = 0;
  return t;
}

struct Rig {
  fs::path dir;
  std::string fifo;
  int reader = -1;
  host::ReleaseQueue releases;
  FakeClock clock;
  uint64_t start_ns = clock.now;
  std::vector<Event> events;
  std::vector<std::string> notes;
  int opens = 0;
  bool device_there = true;
  std::unique_ptr<RealTimeKeeper> keeper;

  explicit Rig(bool with_device = true, host::sound::KeeperTiming timing = exact_timing())
      : device_there(with_device) {
    char name[] = "/tmp/zspkkXXXXXX";
    dir = mkdtemp(name);
    fifo = (dir / "f").string();
    mkfifo(fifo.c_str(), 0600);
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keeper = std::make_unique<RealTimeKeeper>(
        [this](host::sound::KeeperParts& parts,
               std::string& note) -> std::unique_ptr<host::sound::Output> {
          ++opens;
          if (!device_there) {
            note = "no PC speaker found: is the pcspkr module loaded?";
            return nullptr;
          }
          PcSpeakerDevice d;
          if (!host::sound::open_pc_speaker(fifo, d, note)) return nullptr;
          return std::make_unique<host::sound::PcSpeakerOutput>(parts, d);
        },
        48000, [this](const std::string& n) { notes.push_back(n); }, releases, clock, timing);
  }
  ~Rig() {
    keeper.reset();
    if (reader >= 0) close(reader);
    fs::remove_all(dir);
  }
  // Virtual time as the listener has it: the clock's time since the first tick.
  uint64_t now() const { return host::sound::ns_to_clocks(clock.now - start_ns); }
  // The first nanosecond at which the listener has heard virtual time t.
  uint64_t moment_of(uint64_t t) const { return start_ns + host::sound::clocks_to_ns_up(t); }
  void read_device() {
    input_event e{};
    while (reader >= 0 && read(reader, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      EXPECT_EQ(e.type, EV_SND);
      EXPECT_EQ(e.code, SND_TONE);
      const uint64_t stamp = static_cast<uint64_t>(e.input_event_sec) * kNsPerSecond +
                             static_cast<uint64_t>(e.input_event_usec) * 1000;
      events.push_back({host::sound::ns_to_clocks(stamp - start_ns), e.value, stamp});
    }
  }
  // The PC moves its time on, then the speaker changes at that time.
  void change(const pc::SpeakerChange& c) {
    keeper->advance_to(c.time_clocks);
    keeper->speaker_changed(c);
  }
  // The changes a run logged, then the end.
  void replay(const std::vector<pc::SpeakerChange>& changes, uint64_t end) {
    for (const pc::SpeakerChange& c : changes) change(c);
    keeper->finish(end);
    read_device();
  }
  // The timer running on to t, a subtick at a time.
  void run_to(uint64_t t) {
    for (uint64_t at = (now() / kSubtick + 1) * kSubtick; at <= t; at += kSubtick) keeper->advance_to(at);
    read_device();
  }
};

pc::SpeakerChange tone_at(uint64_t t) { return {t, true, true, 3, 1325, {t, 1, 663, 663, 662}}; }
pc::SpeakerChange silence_at(uint64_t t) { return {t, true, true, 3, 18, {t, 1, 9, 9, 9}}; }

TEST(PcSpeakerEvents, AMessageIsOneEventPerChangeOfTheSpeakerAtItsExactClock) {
  for (const char* message : {"SOS", "E", "PARIS 73"}) {
    SCOPED_TRACE(message);
    testpc::VirtualPc vpc(testpc::with_tail(message));
    ASSERT_EQ(vpc.run().exit_code, 0);
    // What is heard, by the runs of one pitch: 900 Hz where the divisor is 1325, else nothing.
    std::vector<Event> expected;
    int32_t last = 0;
    for (const tonetest::SoundRun& r : tonetest::sound_runs(vpc.speaker.timeline)) {
      const int32_t hz = r.divisor == tonetest::kToneDivisor ? 900 : 0;
      if (hz != last) expected.push_back({r.start, hz});
      last = hz;
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.back().hz, 0) << "the program leaves the speaker off";
    Rig rig;
    rig.replay(vpc.speaker.changes, vpc.machine->now_clocks);
    expect_events(rig.events, expected);
    EXPECT_TRUE(rig.notes.empty());
  }
}

TEST(PcSpeakerEvents, ADotIsAnEventOnTheFirstFastTickAndTheOff32SubticksLater) {
  // "E": one dot, queued at the start, so it sounds from the first fast tick, one subtick after
  // the timer is sped up; the program ends in its last subtick and drops the silences after it.
  testpc::VirtualPc vpc(testpc::with_tail("E"));
  vpc.run();
  Rig rig;
  rig.replay(vpc.speaker.changes, vpc.machine->now_clocks);
  expect_events(rig.events, {{kSubtick, 900}, {33 * kSubtick, 0}});
}

// How the program is paced for the speaker: it runs up to a tenth of a second ahead of the
// listener, and the keeper wakes when an event or an echo is due or the program may run on.
std::vector<std::pair<const char*, host::sound::KeeperTiming>> run_ahead_timings() {
  host::sound::KeeperTiming speaker;
  speaker.ahead_clocks = pc::kClocksPerSecond / 10;
  speaker.slack_clocks = pc::kClocksPerSecond / 12;
  host::sound::KeeperTiming far = speaker;  // waking less often, as other outputs do
  far.ahead_clocks = pc::kClocksPerSecond / 2;
  far.slack_clocks = pc::kClocksPerSecond * 2 / 5;
  return {{"the speaker's pacing", speaker}, {"half a second ahead", far}};
}

// Each event is due at an absolute moment: the seam is asked to wait until exactly then, and the
// event is stamped with that moment, not with a wake of the keeper's computed from what it had
// heard, which falls up to a clock late.
TEST(PcSpeakerEvents, EachEventIsWaitedForToItsExactMomentAndSentThen) {
  testpc::VirtualPc vpc(testpc::with_tail("PARIS"));
  ASSERT_EQ(vpc.run().exit_code, 0);
  for (const auto& [what, timing] : run_ahead_timings()) {
    SCOPED_TRACE(what);
    Rig rig(true, timing);
    rig.replay(vpc.speaker.changes, vpc.machine->now_clocks);
    ASSERT_GT(rig.events.size(), 20u);
    std::vector<uint64_t> changes;  // the clocks of each change heard, from the virtual PC
    int32_t last = 0;
    for (const pc::SpeakerChange& c : vpc.speaker.changes) {
      const int32_t hz = host::sound::tone_hz_for(c);
      if (hz != last) changes.push_back(c.time_clocks);
      last = hz;
    }
    ASSERT_EQ(changes.size(), rig.events.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      const uint64_t moment = rig.moment_of(changes[i]);
      const auto& d = rig.clock.deadlines;
      EXPECT_TRUE(std::find(d.begin(), d.end(), moment) != d.end())
          << "event " << i << ": no wait until its moment " << moment;
      EXPECT_EQ(rig.events[i].stamp_ns, moment / 1000 * 1000) << "event " << i;
    }
  }
}

// Output due with an event goes out after it; output due shortly before it is not held for it.
TEST(PcSpeakerEvents, AnEventGoesOutBeforeWhatIsDueWithItAndHoldsNothingDueBeforeIt) {
  for (const auto& [what, timing] : run_ahead_timings()) {
    SCOPED_TRACE(what);
    Rig rig(true, timing);
    const uint64_t t = 40 * kSubtick;
    const uint64_t before = t - host::sound::ns_to_clocks(500000);  // within the writer's lead
    uint64_t before_at = 0;
    size_t events_with = 0;
    rig.keeper->advance_to(kSubtick);
    rig.releases.push(before, [&] { before_at = rig.clock.now; });
    rig.releases.push(t, [&] {
      rig.read_device();
      events_with = rig.events.size();
    });
    rig.keeper->speaker_changed(tone_at(t));
    rig.run_to(80 * kSubtick);
    rig.keeper->finish(80 * kSubtick);
    rig.read_device();
    expect_events(rig.events, {{t, 900}, {80 * kSubtick, 0}});
    EXPECT_EQ(events_with, 1u) << "the output due with the tone went out before it";
    EXPECT_GE(before_at, rig.moment_of(before));
    EXPECT_LT(before_at, rig.moment_of(t)) << "held back for the event";
  }
}

// The seam keeps exact time (and puts the keeper's wakes ahead of other work) only while the
// device sends: not before it is opened, not during a stop, and never again once it is let go or
// has failed, whichever way that comes.
TEST(PcSpeakerEvents, ExactTimeIsAskedForOnlyWhileTheDeviceSends) {
  struct IgnorePipe {
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { signal(SIGPIPE, was); }
  } ignore_pipe;
  auto fail_device = [](Rig& r) {
    close(r.reader);
    r.reader = -1;
    r.change(silence_at(35 * kSubtick));
    r.run_to(40 * kSubtick);
    EXPECT_FALSE(r.clock.exact) << "at once when the device failed";
  };
  auto stop_and_continue = [](Rig& r) {
    r.keeper->silence_now();
    EXPECT_FALSE(r.clock.exact) << "while stopped";
    r.clock.now += host::sound::clocks_to_ns(1000 * kSubtick);
    r.keeper->resume();
  };
  struct Case {
    const char* what;
    bool device;
    std::function<void(Rig&)> then;
    std::vector<bool> asks;
  } cases[] = {
      {"the run finished", true, [](Rig& r) { r.keeper->finish(50 * kSubtick); }, {true, false}},
      {"the keeper destroyed", true, [](Rig& r) { r.keeper.reset(); }, {true, false}},
      {"a stop and the continue, then the end", true,
       [&](Rig& r) {
         stop_and_continue(r);
         EXPECT_TRUE(r.clock.exact) << "sending again";
         r.keeper->finish(50 * kSubtick);
       },
       {true, false, true, false}},
      {"a stop, then a fatal signal", true,
       [](Rig& r) {
         r.keeper->silence_now();
         r.keeper.reset();
       },
       {true, false}},
      {"the device failed, then the end", true,
       [&](Rig& r) {
         fail_device(r);
         r.keeper->finish(50 * kSubtick);
       },
       {true, false}},
      {"the device failed, then a stop and the continue", true,
       [&](Rig& r) {
         fail_device(r);
         stop_and_continue(r);
         r.keeper->finish(1050 * kSubtick);
       },
       {true, false}},
      {"no device", false, [](Rig& r) { r.keeper->finish(50 * kSubtick); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.device);
    rig.run_to(3 * kSubtick);
    EXPECT_FALSE(rig.clock.exact) << "before the device was opened";
    rig.change(tone_at(4 * kSubtick));
    rig.run_to(5 * kSubtick);
    EXPECT_EQ(rig.clock.exact, c.device);
    c.then(rig);
    EXPECT_FALSE(rig.clock.exact);
    EXPECT_EQ(rig.clock.exact_asks, c.asks);
  }
}

// A wake is reckoned from the moment the keeper read what was heard, not from when its sleep
// began: a release that takes long before the sleep (a slow write, a preemption) does not make
// the next event late.
TEST(PcSpeakerEvents, WorkBeforeASleepDoesNotMakeTheNextEventLate) {
  Rig rig;
  rig.change(tone_at(2 * kSubtick));
  rig.run_to(3 * kSubtick);
  const uint64_t echo = 20 * kSubtick;
  const uint64_t off = 26 * kSubtick;  // 10 ms on, beyond the writer's lead
  rig.releases.push(echo, [&] { rig.clock.now += 3000000; });
  rig.keeper->speaker_changed(silence_at(off));
  rig.keeper->finish(40 * kSubtick);
  rig.read_device();
  expect_events(rig.events, {{2 * kSubtick, 900}, {off, 0}});
}

TEST(PcSpeakerEvents, WaysOutLeaveTheToneOff) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> way_out;
    uint64_t off_at;
  } cases[] = {
      {"the program ends while a tone is heard", [](Rig& r) { r.keeper->finish(40 * kSubtick); }, 40},
      {"a fatal signal: silenced at once", [](Rig& r) { r.keeper->silence_now(); }, 20},
      {"the keeper destroyed by an exception unwinding", [](Rig& r) { r.keeper.reset(); }, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.change(tone_at(2 * kSubtick));
    rig.run_to(20 * kSubtick);
    c.way_out(rig);
    rig.read_device();
    expect_events(rig.events, {{2 * kSubtick, 900}, {c.off_at * kSubtick, 0}});
  }
}

TEST(PcSpeakerEvents, AKeyWaitLetsOutTheQueuedEndOfTheToneRatherThanLeaveItSounding) {
  Rig rig;
  rig.change(tone_at(2 * kSubtick));
  rig.run_to(3 * kSubtick);
  // The program runs ahead of what is heard: the tone's end is queued, not yet due.
  rig.keeper->speaker_changed(silence_at(35 * kSubtick));
  rig.read_device();
  expect_events(rig.events, {{2 * kSubtick, 900}});
  rig.keeper->flush_output();
  rig.read_device();
  expect_events(rig.events, {{2 * kSubtick, 900}, {3 * kSubtick, 0}});
}

TEST(PcSpeakerEvents, AStopSilencesAndTheContinueGivesBackTheToneThatIsDue) {
  for (bool in_tone : {true, false}) {
    SCOPED_TRACE(in_tone ? "stopped in a tone" : "stopped in a silence");
    Rig rig;
    rig.change(tone_at(2 * kSubtick));
    if (in_tone) {
      rig.run_to(20 * kSubtick);
    } else {
      rig.change(silence_at(35 * kSubtick));
      rig.run_to(40 * kSubtick);
    }
    rig.keeper->silence_now();
    rig.read_device();
    rig.clock.now += host::sound::clocks_to_ns(1000 * kSubtick);  // stopped for a while
    rig.keeper->resume();
    rig.read_device();
    std::vector<Event> expected = {{2 * kSubtick, 900}, {35 * kSubtick, 0}};
    if (in_tone) expected = {{2 * kSubtick, 900}, {20 * kSubtick, 0}, {1020 * kSubtick, 900}};
    expect_events(rig.events, expected);
    rig.keeper->finish(200 * kSubtick);
    rig.read_device();
    EXPECT_EQ(rig.events.back().hz, 0);
  }
}

TEST(PcSpeakerEvents, ChangesThatAreNotHeardSendNothing) {
  Rig rig;
  // The speaker switched on over a channel that waits for its count: held high, silent.
  rig.change({kSubtick, true, true, 3, 0, {kSubtick, 1, 0, 0, 0}});
  // A silence carrier, then the same tone loaded twice, then speaker off over a silence.
  rig.change(silence_at(2 * kSubtick));
  rig.change(tone_at(3 * kSubtick));
  rig.change(tone_at(10 * kSubtick));
  rig.change(silence_at(20 * kSubtick));
  rig.change({30 * kSubtick, false, false, 3, 18, {30 * kSubtick, 0, 0, 0, 0}});
  rig.run_to(40 * kSubtick);
  rig.keeper->finish(40 * kSubtick);
  rig.read_device();
  expect_events(rig.events, {{3 * kSubtick, 900}, {20 * kSubtick, 0}});
}

TEST(PcSpeakerEvents, TheDeviceIsOpenedWhenTheFirstSoundIsDueAndANoteSaidOnce) {
  struct Case {
    const char* what;
    bool sounds;
    bool device;
    int opens;
    size_t notes;
  } cases[] = {
      {"a run without sound opens nothing", false, true, 0, 0},
      {"a message opens the device once", true, true, 1, 0},
      {"no speaker: one note, and the message goes on", true, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.device);
    rig.run_to(50 * kSubtick);
    if (c.sounds) {
      rig.keeper->speaker_changed(tone_at(50 * kSubtick));
      EXPECT_EQ(rig.opens, 0) << "opened before time moved on";
      rig.change(silence_at(83 * kSubtick));
      rig.change(tone_at(116 * kSubtick));
    }
    rig.run_to(200 * kSubtick);
    rig.keeper->finish(200 * kSubtick);
    rig.read_device();
    EXPECT_EQ(rig.opens, c.opens);
    EXPECT_EQ(rig.notes.size(), c.notes);
    if (c.sounds && c.device) {
      expect_events(rig.events, {{50 * kSubtick, 900}, {83 * kSubtick, 0}, {116 * kSubtick, 900},
                                 {200 * kSubtick, 0}});
    } else {
      EXPECT_TRUE(rig.events.empty());
    }
    // Without a speaker the clock paces all the same: the end is heard at its time.
    EXPECT_NEAR(static_cast<double>(rig.now()), 200.0 * kSubtick, kStampSlackClocks);
  }
}

TEST(PcSpeakerEvents, ADeviceThatFailsIsSaidOnceAndTheMessageGoesOnWithoutIt) {
  Rig rig;
  struct IgnorePipe {
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { signal(SIGPIPE, was); }
  } ignore_pipe;
  rig.change(tone_at(2 * kSubtick));
  rig.run_to(3 * kSubtick);
  close(rig.reader);  // the reader goes away after the first tone began
  rig.reader = -1;
  for (uint64_t k = 1; k < 6; ++k) {
    const uint64_t t = (2 + 33 * k) * kSubtick;
    rig.change(k % 2 ? silence_at(t) : tone_at(t));
  }
  rig.run_to(220 * kSubtick);
  rig.keeper->finish(220 * kSubtick);
  expect_events(rig.events, {{2 * kSubtick, 900}});
  EXPECT_EQ(rig.notes, (std::vector<std::string>{"nobody reads " + rig.fifo +
                                                 " any more; sending the rest without sound"}));
  EXPECT_FALSE(rig.keeper->has_device());
  EXPECT_TRUE(rig.keeper->sound_lost());
  // The clock carried on from where the speaker failed: the end is heard at its time.
  EXPECT_NEAR(static_cast<double>(rig.now()), 220.0 * kSubtick, kStampSlackClocks);
}

// Every way the process can die while a tone sounds leaves it off, and the process then dies as
// it would have. A fatal signal is taken where the program looks (here with nothing else wired to
// the signals: the speaker's own hook turns it off); a fault of the program's own (an abort, as a
// failed check or an escaped exception makes, or a bad access) cannot wait for that, and the last
// resort turns it off.
TEST(PcSpeakerEvents, EveryDeathLeavesTheToneOff) {
  struct Case {
    const char* what;
    int sig;
    void (*die)();
  } cases[] = {
      {"SIGTERM, taken at the next look", SIGTERM,
       [] {
         raise(SIGTERM);  // held back until the program looks
         host::signals::check();
       }},
      {"an abort", SIGABRT, [] { abort(); }},
      {"a bad access", SIGSEGV, [] { raise(SIGSEGV); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(rig.reader);  // what reaches the device is read by the parent
      rig.reader = -1;
      host::signals::install({});  // no hooks of the caller's
      signal(SIGABRT, SIG_DFL);    // as the process had them, with no sanitizer's report between
      signal(SIGSEGV, SIG_DFL);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      rig.change(tone_at(2 * kSubtick));
      rig.run_to(3 * kSubtick);
      c.die();
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    rig.read_device();
    std::vector<int32_t> values;
    for (const Event& e : rig.events) values.push_back(e.hz);
    EXPECT_EQ(values, (std::vector<int32_t>{900, 0}));
  }
}

// A keeper that runs on without sleeping while its thread has the real-time policy (a bug of
// ours) is held to RLIMIT_RTTIME: SIGXCPU comes, and is acted on at its next look as any signal
// that ends the process, with the tone off, rather than the core held or the process killed with
// the tone sounding. Here the real seam takes the policy, where this process may have it.
TEST(PcSpeakerEvents, ARunawayOfTheRealTimePolicyEndsBySigxcpuWithTheToneOff) {
  Rig rig;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(rig.reader);
    rig.reader = -1;
    host::signals::install({});
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    host::sound::OsTime& time = host::sound::system_time();
    host::sound::KeeperParts parts(48000, rig.releases, time, {});
    PcSpeakerDevice device;
    std::string note;
    if (!host::sound::open_pc_speaker(rig.fifo, device, note)) _exit(2);
    parts.last_change = tone_at(0);
    host::sound::PcSpeakerOutput output(parts, device);
    if (sched_getscheduler(0) != SCHED_RR) _exit(77);  // not permitted here
    output.take_over(0, time.now_ns());
    output.listen();  // the tone, due at once
    const uint64_t give_up = time.now_ns() + 5 * kNsPerSecond;
    while (time.now_ns() < give_up) time.check();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "this process may not have a real-time policy";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) << status;
  rig.read_device();
  std::vector<int32_t> values;
  for (const Event& e : rig.events) values.push_back(e.hz);
  EXPECT_EQ(values, (std::vector<int32_t>{900, 0}));
}

}  // namespace
