// The PC speaker's events for what the program plays on the virtual PC: one per change of the
// speaker, at its exact clock, with the tone off on every way out. The changes are those the
// virtual PC's fake speaker logged; a pacer that releases each item at its exact virtual time
// stands in for the real one; the device is a FIFO, read back after each release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/signals/signals.h"
#include "host/speaker/pc_speaker_keeper.h"
#include "tests/support/virtual_pc.h"
#include "tests/unit/tone_harness.h"

namespace {

namespace fs = std::filesystem;
using host::sound::PcSpeakerDevice;
using host::sound::PcSpeakerKeeper;
using tonetest::kSubtick;

struct Event {
  uint64_t clocks;
  int32_t hz;
  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "{" << e.clocks << ", " << e.hz << "}";
}

struct Rig;

// Releases every item at its own virtual time, and reads what reached the device then.
struct ExactPacer : host::TimeKeeper {
  Rig& rig;
  explicit ExactPacer(Rig& r) : rig(r) {}
  void advance_to(uint64_t t) override;
  void finish(uint64_t t) override;
  void flush_output() override;
  void silence_now() override;
  void resume() override;
  void speaker_changed(const pc::SpeakerChange&) override { ++changes_told; }
  int changes_told = 0;
};

struct Rig {
  fs::path dir;
  std::string fifo;
  int reader = -1;
  host::ReleaseQueue releases;
  uint64_t now = 0;
  std::vector<Event> events;
  std::vector<std::string> notes;
  int opens = 0;
  bool device_there = true;
  bool paused = false;
  std::unique_ptr<PcSpeakerKeeper> keeper;
  ExactPacer* pacer = nullptr;

  explicit Rig(bool with_device = true) : device_there(with_device) {
    char name[] = "/tmp/zspkkXXXXXX";
    dir = mkdtemp(name);
    fifo = (dir / "f").string();
    mkfifo(fifo.c_str(), 0600);
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    auto own_pacer = std::make_unique<ExactPacer>(*this);
    pacer = own_pacer.get();
    keeper = std::make_unique<PcSpeakerKeeper>(
        std::move(own_pacer),
        [this](PcSpeakerDevice& d, std::string& note) {
          ++opens;
          if (!device_there) {
            note = "no PC speaker found: is the pcspkr module loaded?";
            return false;
          }
          return host::sound::open_pc_speaker(fifo, d, note);
        },
        releases, [this](const std::string& n) { notes.push_back(n); });
  }
  ~Rig() {
    keeper.reset();
    if (reader >= 0) close(reader);
    fs::remove_all(dir);
  }
  void read_device() {
    input_event e{};
    while (reader >= 0 && read(reader, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      EXPECT_EQ(e.type, EV_SND);
      EXPECT_EQ(e.code, SND_TONE);
      events.push_back({now, e.value});
    }
  }
  void release_to(uint64_t t) {
    while (!paused && releases.next_time() <= t) {
      now = std::max(now, releases.next_time());
      releases.release_until(now);
      read_device();
    }
    now = std::max(now, t);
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
    for (uint64_t at = (now / kSubtick + 1) * kSubtick; at <= t; at += kSubtick) keeper->advance_to(at);
  }
};

void ExactPacer::advance_to(uint64_t t) { rig.release_to(t); }
void ExactPacer::finish(uint64_t t) { rig.release_to(t); }
void ExactPacer::flush_output() { rig.release_to(UINT64_MAX - 1); }
void ExactPacer::silence_now() { rig.paused = true; }
void ExactPacer::resume() { rig.paused = false; }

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
    EXPECT_EQ(rig.events, expected);
    EXPECT_TRUE(rig.notes.empty());
    // The pacer hears of every change too, for a sound device of its own.
    EXPECT_EQ(rig.pacer->changes_told, static_cast<int>(vpc.speaker.changes.size()));
  }
}

TEST(PcSpeakerEvents, ADotIsAnEventOnTheFirstFastTickAndTheOff32SubticksLater) {
  // "E": one dot, queued at the start, so it sounds from the first fast tick, one subtick after
  // the timer is sped up; the program ends in its last subtick and drops the silences after it.
  testpc::VirtualPc vpc(testpc::with_tail("E"));
  vpc.run();
  Rig rig;
  rig.replay(vpc.speaker.changes, vpc.machine->now_clocks);
  EXPECT_EQ(rig.events, (std::vector<Event>{{kSubtick, 900}, {33 * kSubtick, 0}}));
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
    EXPECT_EQ(rig.events, (std::vector<Event>{{2 * kSubtick, 900}, {c.off_at * kSubtick, 0}}));
  }
}

TEST(PcSpeakerEvents, AKeyWaitLetsOutTheQueuedEndOfTheToneRatherThanLeaveItSounding) {
  Rig rig;
  rig.change(tone_at(2 * kSubtick));
  rig.run_to(3 * kSubtick);
  // The program runs ahead of what is heard: the tone's end is queued, not yet due.
  rig.paused = true;
  rig.change(silence_at(35 * kSubtick));
  rig.run_to(36 * kSubtick);
  rig.read_device();
  EXPECT_EQ(rig.events, (std::vector<Event>{{2 * kSubtick, 900}}));
  rig.paused = false;
  rig.keeper->flush_output();
  EXPECT_EQ(rig.events, (std::vector<Event>{{2 * kSubtick, 900}, {36 * kSubtick, 0}}));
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
    rig.now += 1000 * kSubtick;  // stopped for a while
    rig.keeper->resume();
    rig.read_device();
    std::vector<Event> expected = {{2 * kSubtick, 900}, {35 * kSubtick, 0}};
    if (in_tone) expected = {{2 * kSubtick, 900}, {20 * kSubtick, 0}, {1020 * kSubtick, 900}};
    EXPECT_EQ(rig.events, expected);
    rig.keeper->finish(rig.now + 100 * kSubtick);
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
  EXPECT_EQ(rig.events, (std::vector<Event>{{3 * kSubtick, 900}, {20 * kSubtick, 0}}));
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
    EXPECT_EQ(rig.events.size(), c.sounds && c.device ? 4u : 0u);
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
  EXPECT_EQ(rig.events, (std::vector<Event>{{2 * kSubtick, 900}}));
  EXPECT_EQ(rig.notes, (std::vector<std::string>{"nobody reads " + rig.fifo +
                                                 " any more; sending the rest without sound"}));
  EXPECT_FALSE(rig.keeper->has_device());
}

// A fatal signal turns the tone off through the speaker's own hook, with nothing else wired to
// the signals; the process then ends as the signal would end it.
TEST(PcSpeakerEvents, AFatalSignalTurnsTheToneOffThroughTheSpeakersOwnHook) {
  Rig rig;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(rig.reader);  // what reaches the device is read by the parent
    rig.reader = -1;
    host::signals::install({});  // no hooks of the caller's
    rig.change(tone_at(2 * kSubtick));
    rig.run_to(3 * kSubtick);
    raise(SIGTERM);  // held back until the program looks
    host::signals::check();
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  rig.read_device();
  std::vector<int32_t> values;
  for (const Event& e : rig.events) values.push_back(e.hz);
  EXPECT_EQ(values, (std::vector<int32_t>{900, 0}));
}

// A fault of the program's own (here an abort, as a failed check or an escaped exception would
// make) cannot wait for the normal flow; the last resort still turns the tone off, and the process
// dies of it as it would have.
TEST(PcSpeakerEvents, AFaultTurnsTheToneOffAsItEndsTheProcess) {
  for (int sig : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(sig));
    Rig rig;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(rig.reader);
      rig.reader = -1;
      signal(sig, SIG_DFL);  // as the process had it, with no sanitizer's report in between
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      rig.change(tone_at(2 * kSubtick));
      rig.run_to(3 * kSubtick);
      if (sig == SIGABRT) abort();
      raise(sig);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    rig.read_device();
    std::vector<int32_t> values;
    for (const Event& e : rig.events) values.push_back(e.hz);
    EXPECT_EQ(values, (std::vector<int32_t>{900, 0}));
  }
}

}  // namespace
