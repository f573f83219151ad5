#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "host/keeper/real_time_keeper.h"
#include "host/settings/sound_setting.h"

namespace {

using host::sound::OsTime;
using host::sound::RealTimeKeeper;
using host::sound::SoundSink;
constexpr uint64_t kSubtick = 2048;
constexpr uint64_t kMs = 1000000;

uint64_t clocks_to_ns(uint64_t c) { return c * 1000000000 / pc::kClocksPerSecond; }

// Time moves only when the keeper waits. A keeper that never comes to the end of a run would
// wait without end: that fails here, with a message.
struct FakeClock : OsTime {
  static constexpr int kMostSleeps = 1000000;
  uint64_t now = 1000 * kMs;
  int sleeps = 0;
  uint64_t now_ns() override { return now; }
  int wait(int, short, uint64_t ns) override {
    if (++sleeps > kMostSleeps)
      throw std::runtime_error("the keeper slept a million times without the run coming to its end");
    if (arrived) ++waits_before_acted;
    // A signal comes in during the first wait inside a sink call from signal_at_ns on, and ends
    // it at once; it is acted on (on_signal) when the keeper looks.
    if (on_signal && !arrived && in_sink_call && *in_sink_call && now >= signal_at_ns) {
      arrived = true;
      on_signal_ = std::exchange(on_signal, nullptr);
      return host::sound::kInterrupted;
    }
    if (ns > now) now = ns;
    return 0;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t ns) override { return wait(-1, 0, ns); }
  void check() override {
    if (!arrived) return;
    arrived = false;
    on_signal_();
  }

  uint64_t signal_at_ns = UINT64_MAX;
  std::function<void()> on_signal;
  const bool* in_sink_call = nullptr;
  bool arrived = false;
  int waits_before_acted = 0;

 private:
  std::function<void()> on_signal_;
};

// A device that starts playing on its first write and plays in real time on the fake clock.
struct FakeDevice {
  FakeClock* clock = nullptr;
  std::vector<int16_t> heard;  // what reached the listener, in order
  std::vector<int16_t> queue;  // written, not yet played
  bool started = false;
  uint64_t played_until_ns = 0;
  uint64_t fail_at_ns = UINT64_MAX;
  size_t held_back = 0;  // samples it never plays, as a device whose count stops short
  uint64_t answer_ns = 0;  // each count it is asked for takes this long (a server that answers late)
  bool settles = true;     // once the last sound is heard, it still says it can play
  uint64_t starts_after_ns = 0;  // it plays its first sample this long after it is given it
  uint64_t first_write_ns = 0;
  bool waits_on_server = false;  // each count it is asked for waits for the server's answer, there at once
  bool in_call = false;
  int drops = 0, closes = 0;
  std::vector<size_t> writes;  // the size of each write
  size_t most_held = 0;        // the most it held after a write
  uint64_t dry_at_ns = UINT64_MAX;  // when it first had nothing left to play

  // It takes sound but plays none of it in this span (a suspended sink, a stopped server), then
  // goes on from where it was.
  uint64_t stall_from_ns = UINT64_MAX, stall_until_ns = 0;

  void play() {
    if (!started) return;
    if (clock->now > stall_from_ns && played_until_ns < stall_until_ns) {
      play_until(std::min(clock->now, stall_from_ns));
      played_until_ns = std::max(played_until_ns, std::min(clock->now, stall_until_ns));
    }
    play_until(clock->now);
  }
  void play_until(uint64_t t) {
    if (t < played_until_ns) return;
    uint64_t n = (t - played_until_ns) * 48000 / 1000000000;
    const uint64_t playable = queue.size() > held_back ? queue.size() - held_back : 0;
    if (n > playable && dry_at_ns == UINT64_MAX) dry_at_ns = played_until_ns + playable * 1000000000 / 48000;
    n = std::min<uint64_t>(n, playable);
    heard.insert(heard.end(), queue.begin(), queue.begin() + static_cast<long>(n));
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
    played_until_ns += n * 1000000000 / 48000;
    if (queue.empty()) played_until_ns = t;  // an underrun plays nothing
  }
  bool failed() const { return clock->now >= fail_at_ns; }

  SoundSink sink() {
    SoundSink s;
    s.name = "fake";
    s.state = this;
    s.real_time = true;
    s.write = [](void* p, const int16_t* x, size_t n) {
      auto* d = static_cast<FakeDevice*>(p);
      if (d->failed()) return false;
      d->play();
      if (!d->started) {
        d->started = true;
        d->first_write_ns = d->clock->now;
        d->played_until_ns = d->clock->now + d->starts_after_ns;
      }
      d->queue.insert(d->queue.end(), x, x + n);
      d->writes.push_back(n);
      d->most_held = std::max(d->most_held, d->queue.size());
      return true;
    };
    s.pending = [](void* p) -> int64_t {
      auto* d = static_cast<FakeDevice*>(p);
      if (d->failed()) return -1;
      d->clock->now += d->answer_ns;
      if (d->waits_on_server) {
        // A signal that ends the wait leaves the answer for a later call.
        d->in_call = true;
        d->clock->wait(-1, 0, d->clock->now);
        d->in_call = false;
      }
      d->play();
      return static_cast<int64_t>(d->queue.size());
    };
    s.drop = [](void* p) {
      auto* d = static_cast<FakeDevice*>(p);
      EXPECT_FALSE(d->in_call) << "a drop inside a call of the device";
      d->play();
      d->queue.clear();
      ++d->drops;
    };
    s.close = [](void* p) { return ++static_cast<FakeDevice*>(p)->closes > 0; };
    s.settle = [](void* p) { return static_cast<FakeDevice*>(p)->settles; };
    s.error = [](void* p) -> std::string {
      const auto* d = static_cast<FakeDevice*>(p);
      return d->failed() ? "it went away" : d->settles ? "" : "Timeout";
    };
    return s;
  }
};

// A steady tone from subtick 1 for the whole run, as the program drives the speaker.
pc::SpeakerChange tone_from(uint64_t t) {
  return {.time_clocks = t, .gate = true, .data = true, .divisor = 1325, .output = {t, 1, 663, 663, 662}};
}

// The samples a tone from `from` to the end at `end` renders to, all of them final.
std::vector<int16_t> rendering(uint64_t from, uint64_t end) {
  host::sound::SpeakerTimeline tl;
  tl.speaker_changed(tone_from(from));
  host::sound::SpeakerRenderer r(48000);
  r.render_until(tl, end + 1);
  r.end_at(end + 1);
  std::vector<int16_t> samples(r.samples_ready());
  samples.resize(r.read(samples.data(), samples.size()));
  return samples;
}
uint64_t rendered_samples(uint64_t from, uint64_t end) { return rendering(from, end).size(); }
uint64_t sample_at(uint64_t clocks) { return host::sound::SpeakerRenderer(48000).sample_at(clocks); }

struct Rig {
  FakeClock clock;
  FakeDevice device;
  host::ReleaseQueue releases;
  std::vector<std::pair<uint64_t, uint64_t>> released;  // (virtual time, real time of release)
  uint64_t start_ns = 0;
  bool echoes = true;

  Rig() {
    device.clock = &clock;
    start_ns = clock.now;
  }
  // Echoes every 100 ms of virtual time, then runs the timer to `end` the way the PC does.
  void run(RealTimeKeeper& k, uint64_t end, const std::function<void(uint64_t)>& at_tick = {}) {
    k.speaker_changed(tone_from(kSubtick));
    for (uint64_t t = kSubtick; t <= end; t += kSubtick) {
      k.advance_to(t);
      if (at_tick) at_tick(t);
      if (echoes && t % (60 * kSubtick) == 0)
        releases.push(t, [this, t] { released.push_back({t, clock.now}); });
    }
    k.finish(end);
  }
};

TEST(SoundKeeper, OutputIsReleasedWhenItsSoundIsHeardAndTheHostWakesRarely) {
  Rig rig;
  RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
  const uint64_t end = 3000 * kSubtick;  // about 5 s
  rig.run(k, end);
  ASSERT_FALSE(rig.released.empty());
  for (auto [virt, real] : rig.released) {
    int64_t late = static_cast<int64_t>(real - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(virt));
    EXPECT_LE(std::abs(late), static_cast<int64_t>(kMs / 10)) << "echo at " << virt;
  }
  // Finish waited until the last sample was heard, and the listener heard the rendering sample
  // for sample, written in many parts; what the device still held is the silence sent after the
  // end, not waited for.
  EXPECT_GE(rig.clock.now - rig.start_ns, clocks_to_ns(end));
  EXPECT_EQ(rig.device.closes, 1);
  const std::vector<int16_t> whole = rendering(kSubtick, end);
  const size_t rendered = whole.size();
  ASSERT_GE(rig.device.heard.size(), rendered);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), rig.device.heard.begin()));
  for (size_t i = rendered; i < rig.device.heard.size(); ++i)
    ASSERT_EQ(rig.device.heard[i], 0);
  for (int16_t v : rig.device.queue) ASSERT_EQ(v, 0);
  // 3000 timer interrupts in 5 s, but only a few dozen wakes a second.
  const double seconds = static_cast<double>(end) / pc::kClocksPerSecond;
  EXPECT_LT(rig.clock.sleeps / seconds, 60);
}

// A device that fails only as the message ends, while its last sound is due or once it is heard
// (a server that never made the stream): one note, with its reason, and no rest to send.
TEST(SoundKeeper, ADeviceThatFailsAtTheEndIsToldOnceWithNoRestToSend) {
  const uint64_t end = 600 * kSubtick;  // about 1 s
  struct Case {
    const char* what;
    uint64_t fail_after_ms;
    bool settles;
    const char* note;
  } cases[] = {
      {"in the last wait", 1010, true, "the sound device failed (it went away)"},
      {"when it settles", UINT64_MAX / 2, false, "the sound device failed (Timeout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.fail_after_ms != UINT64_MAX / 2) rig.device.fail_at_ns = rig.start_ns + c.fail_after_ms * kMs;
    rig.device.settles = c.settles;
    RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
    std::vector<std::string> notes;
    k.set_say([&](const std::string& n) { notes.push_back(n); });
    rig.run(k, end);
    EXPECT_TRUE(k.sound_lost());
    EXPECT_EQ(notes, std::vector<std::string>{c.note});
    EXPECT_EQ(rig.device.closes, 1);
    EXPECT_LT(rig.clock.now - rig.start_ns, clocks_to_ns(end) + 200 * kMs);
  }
}

// The start-up before the program's first tick (building the PC, loading the program) takes real
// time, on a slow build a few milliseconds: the message's time begins with that tick, so that the
// first tone and its echo are not due before the program can make them.
TEST(SoundKeeper, TheMessagesTimeBeginsWithTheFirstTick) {
  Rig rig;
  RealTimeKeeper k(SoundSink{}, rig.releases, rig.clock);
  rig.clock.now += 50 * kMs;  // start-up
  const uint64_t first_tick = rig.clock.now;
  rig.run(k, 600 * kSubtick);
  ASSERT_FALSE(rig.released.empty());
  for (auto [virt, real] : rig.released) {
    const int64_t late = static_cast<int64_t>(real - first_tick) - static_cast<int64_t>(clocks_to_ns(virt));
    EXPECT_LE(std::abs(late), static_cast<int64_t>(kMs / 10)) << "echo at " << virt;
  }
}

// The device is opened and given its first sound only after the program has run ahead of its
// first moment: what the program did then is not heard before that sound is written, however
// late the device plays it (a server's round trip, the first period of its sink), and then at
// once, as the device may begin at any moment and says so only after.
TEST(SoundKeeper, NothingIsHeardOfWhatADeviceWasNotGiven) {
  for (const uint64_t starts_after_ms : {0, 5, 30}) {
    SCOPED_TRACE(starts_after_ms);
    Rig rig;
    rig.device.starts_after_ns = starts_after_ms * kMs;
    RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
    size_t writes_before = 0;
    rig.releases.push(0, [&] {
      writes_before = rig.device.writes.size();
      rig.released.push_back({0, rig.clock.now});
    });
    rig.run(k, 600 * kSubtick);
    ASSERT_FALSE(rig.released.empty());
    EXPECT_EQ(writes_before, 1u);
    EXPECT_LE(rig.released[0].second, rig.device.first_write_ns + kMs / 10);
  }
}

TEST(SoundKeeper, ALostDeviceLeavesTheMonotonicClockToFinishOnTime) {
  Rig rig;
  rig.device.fail_at_ns = rig.start_ns + 2000 * kMs;
  RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
  const uint64_t end = 3000 * kSubtick;
  rig.run(k, end);
  EXPECT_TRUE(k.sound_lost());
  EXPECT_FALSE(k.has_device());
  for (auto [virt, real] : rig.released) {
    int64_t late = static_cast<int64_t>(real - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(virt));
    EXPECT_LE(std::abs(late), static_cast<int64_t>(2 * kMs)) << "echo at " << virt;
  }
  int64_t over = static_cast<int64_t>(rig.clock.now - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(end));
  EXPECT_GE(over, 0);
  EXPECT_LE(over, static_cast<int64_t>(5 * kMs));
}

// A stop drops what the device holds; after it the listener hears exactly what a run without the
// stop would have given, only later.
TEST(SoundKeeper, StopSilencesTheDeviceAndResumePlaysOnWithoutLosingSound) {
  Rig plain;
  {
    RealTimeKeeper k(plain.device.sink(), plain.releases, plain.clock);
    plain.run(k, 1000 * kSubtick);
  }
  Rig stopped;
  RealTimeKeeper k(stopped.device.sink(), stopped.releases, stopped.clock);
  uint64_t heard_at_stop = 0;
  stopped.run(k, 1000 * kSubtick, [&](uint64_t t) {
    if (t != 500 * kSubtick) return;
    heard_at_stop = k.heard_clocks();
    k.silence_now();
    EXPECT_TRUE(stopped.device.queue.empty());
    stopped.clock.now += 3000 * kMs;  // stopped for 3 s
    k.resume();
  });
  EXPECT_EQ(stopped.device.drops, 1);
  EXPECT_EQ(stopped.device.heard, plain.device.heard);
  // Echoes after the stop come when their sound is heard, 3 s later than without it.
  ASSERT_EQ(stopped.released.size(), plain.released.size());
  for (size_t i = 0; i < plain.released.size(); ++i) {
    uint64_t virt = plain.released[i].first;
    int64_t shift = static_cast<int64_t>(stopped.released[i].second - stopped.start_ns) -
                    static_cast<int64_t>(plain.released[i].second - plain.start_ns);
    // What was still ahead of the listener at the stop is heard, and echoed, after it.
    bool before = std::abs(shift) <= static_cast<int64_t>(3 * kMs);
    bool after = std::abs(shift - static_cast<int64_t>(3000 * kMs)) <= static_cast<int64_t>(3 * kMs);
    EXPECT_TRUE(virt > heard_at_stop ? after : before)
        << "echo at " << virt << " moved by " << shift << "; heard at the stop " << heard_at_stop;
  }
}

// A stop that comes in while the device waits on its server ends that wait; the call returns, and
// the keeper acts on the stop at the top of its loop, before it sleeps again, with no call of the
// device under way. The listener then hears what a run without the stop gives, only later.
TEST(SoundKeeper, AStopThatEndsAWaitInADeviceCallIsActedOnOnceTheCallIsBack) {
  Rig plain;
  plain.device.waits_on_server = true;
  {
    RealTimeKeeper k(plain.device.sink(), plain.releases, plain.clock);
    plain.run(k, 1000 * kSubtick);
  }
  // While the program runs, and while the end is waited for (the program has ended at 1.7 s).
  for (const uint64_t at_ms : {800, 1500}) {
    SCOPED_TRACE(at_ms);
    Rig stopped;
    stopped.device.waits_on_server = true;
    RealTimeKeeper k(stopped.device.sink(), stopped.releases, stopped.clock);
    int acted = 0;
    stopped.clock.in_sink_call = &stopped.device.in_call;
    stopped.clock.signal_at_ns = stopped.start_ns + at_ms * kMs;
    stopped.clock.on_signal = [&] {
      ++acted;
      EXPECT_FALSE(stopped.device.in_call);
      k.silence_now();
      stopped.clock.now += 3000 * kMs;  // stopped for 3 s
      k.resume();
    };
    stopped.run(k, 1000 * kSubtick);
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(stopped.clock.waits_before_acted, 0) << "the keeper slept before it acted on the stop";
    EXPECT_EQ(stopped.device.drops, 1);
    EXPECT_EQ(stopped.device.heard, plain.device.heard);
    EXPECT_GE(stopped.clock.now - stopped.start_ns, clocks_to_ns(1000 * kSubtick) + 3000 * kMs);
  }
}

TEST(SoundKeeper, WithoutADeviceTheClockPacesAndAStopDoesNotCount) {
  Rig rig;
  RealTimeKeeper k(SoundSink{}, rig.releases, rig.clock);
  uint64_t heard_at_stop = 0;
  rig.run(k, 600 * kSubtick, [&](uint64_t t) {
    if (t != 300 * kSubtick) return;
    heard_at_stop = k.heard_clocks();
    k.silence_now();
    rig.clock.now += 1000 * kMs;
    k.resume();
  });
  for (auto [virt, real] : rig.released) {
    int64_t late = static_cast<int64_t>(real - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(virt)) -
                   (virt > heard_at_stop ? static_cast<int64_t>(1000 * kMs) : 0);
    EXPECT_LE(std::abs(late), static_cast<int64_t>(kMs)) << "echo at " << virt;
  }
}

TEST(SoundKeeper, AFileIsWrittenAtOnceWithEverythingReleasedAsItComes) {
  Rig rig;
  std::vector<int16_t> file;
  SoundSink s;
  s.state = &file;
  s.write = [](void* p, const int16_t* x, size_t n) {
    auto* f = static_cast<std::vector<int16_t>*>(p);
    f->insert(f->end(), x, x + n);
    return true;
  };
  s.pending = [](void*) -> int64_t { return 0; };
  s.drop = [](void*) {};
  s.close = [](void*) { return true; };
  RealTimeKeeper k(s, rig.releases, rig.clock);
  rig.run(k, 1200 * kSubtick);
  EXPECT_EQ(rig.clock.sleeps, 0);
  EXPECT_EQ(rig.released.size(), 20u);
  EXPECT_EQ(file.size(), sample_at(1200 * kSubtick + 1) + host::sound::StepBuffer::kHalf + 1);
}

TEST(SoundSetting, ValuesAndMistakes) {
  using Kind = host::sound::SoundSetting::Kind;
  struct Case {
    const char* value;
    Kind kind;
    std::string path;
    bool error;
  } cases[] = {
      {nullptr, Kind::automatic, "", false},
      {"", Kind::automatic, "", false},
      {"auto", Kind::automatic, "", false},
      {"pulse", Kind::pulse, "", false},
      {"alsa", Kind::alsa, "", false},
      {"none", Kind::none, "", false},
      {"wav:cq.wav", Kind::wav, "cq.wav", false},
      {"wav:-", Kind::wav, "-", false},
      {"wav:dir/with:colon and space.wav", Kind::wav, "dir/with:colon and space.wav", false},
      {"wav:", Kind::automatic, "", true},
      {"wav", Kind::automatic, "", true},
      {"Pulse", Kind::automatic, "", true},
      {"pulse ", Kind::automatic, "", true},
      {"speaker", Kind::speaker, "", false},
      {"speaker:/dev/input/event3", Kind::speaker, "/dev/input/event3", false},
      {"speaker:rec:ord", Kind::speaker, "rec:ord", false},
      {"speaker:", Kind::automatic, "", true},
      {"Speaker", Kind::automatic, "", true},
  };
  for (const Case& c : cases) {
    auto s = host::sound::parse_sound_setting(c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(!s.error.empty(), c.error) << shown;
    if (c.error) {
      const char* names = std::string(c.value) == "speaker:" ? "speaker:PATH needs"
                                                             : "auto, pulse, alsa, speaker, wav:FILE or none";
      EXPECT_NE(s.error.find(names), std::string::npos) << shown << ": " << s.error;
      continue;
    }
    EXPECT_EQ(s.kind, c.kind) << shown;
    EXPECT_EQ(s.path, c.path) << shown;
  }
  auto s = host::sound::parse_sound_setting("bad\x1b[2J");
  EXPECT_EQ(s.error.find('\x1b'), std::string::npos);
}

}  // namespace

namespace {

// The device is opened when the speaker first moves, once; a run that never sounds opens none.
TEST(SoundKeeper, TheDeviceIsOpenedOnlyWhenTheFirstSoundIsDue) {
  for (bool sounds : {false, true}) {
    SCOPED_TRACE(sounds ? "a message" : "no sound");
    FakeClock clock;
    FakeDevice device;
    device.clock = &clock;
    host::ReleaseQueue releases;
    int opens = 0;
    uint64_t opened_at = 0;
    RealTimeKeeper k(
        [&](std::string&) {
          ++opens;
          return device.sink();
        },
        48000, [](const std::string&) { FAIL() << "no note expected"; }, releases, clock);
    // An opening begun at the start moves on at every call until then, and never after.
    int moved = 0, moved_after_open = 0;
    k.set_opening([&] { ++(opens == 0 ? moved : moved_after_open); });
    for (uint64_t t = kSubtick; t <= 200 * kSubtick; t += kSubtick) {
      if (sounds && t == 100 * kSubtick) k.speaker_changed(tone_from(t));
      k.advance_to(t);
      if (opens == 1 && opened_at == 0) opened_at = t;
    }
    k.finish(200 * kSubtick);
    EXPECT_EQ(opens, sounds ? 1 : 0);
    EXPECT_GE(moved, 99);
    EXPECT_EQ(moved_after_open, 0);
    if (!sounds) continue;
    EXPECT_EQ(opened_at, 100 * kSubtick);
    EXPECT_EQ(device.closes, 1);
    // The device plays from virtual time 0: the silence before the tone, then the tone.
    EXPECT_EQ(device.heard.size(), rendered_samples(100 * kSubtick, 200 * kSubtick));
    EXPECT_GT(device.heard.size(), sample_at(200 * kSubtick));
  }
}

// No device to be had: one note, and the clock paces as if there had never been one; when the
// attempt itself took a while (a server that stopped answering), the pace starts after it
// rather than rushing through what fell due meanwhile.
TEST(SoundKeeper, ADeviceThatCannotBeOpenedLeavesANoteAndTheClock) {
  for (const uint64_t wait_ns : {uint64_t{0}, 2000 * kMs}) {
    SCOPED_TRACE(wait_ns);
    Rig rig;
    std::vector<std::string> notes;
    RealTimeKeeper k(
        [&](std::string& note) {
          rig.clock.now += wait_ns;
          note = "cannot play";
          return SoundSink{};
        },
        48000, [&](const std::string& n) { notes.push_back(n); }, rig.releases,
        rig.clock);
    rig.run(k, 600 * kSubtick);
    EXPECT_EQ(notes, std::vector<std::string>{"cannot play"});
    EXPECT_FALSE(k.has_device());
    ASSERT_FALSE(rig.released.empty());
    for (auto [virt, real] : rig.released) {
      int64_t late = static_cast<int64_t>(real - rig.start_ns - wait_ns) -
                     static_cast<int64_t>(clocks_to_ns(virt));
      EXPECT_LE(std::abs(late), static_cast<int64_t>(kMs)) << "echo at " << virt;
    }
  }
}

}  // namespace

namespace {

// A server that plays only whole periods holds back a last part shorter than one: the silence
// sent after the end takes that place, so all the sound is heard and the end comes on time.
TEST(SoundKeeper, ADeviceThatHoldsBackLessThanAPeriodStillPlaysTheWholeSound) {
  Rig rig;
  rig.device.held_back = 2048;
  RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
  const uint64_t end = 1200 * kSubtick;
  rig.run(k, end);
  EXPECT_FALSE(k.sound_lost());
  EXPECT_GE(rig.device.heard.size(), rendered_samples(kSubtick, end));
  EXPECT_LT(rig.clock.now - rig.start_ns, clocks_to_ns(end) + 100 * kMs);
}

// A device whose count of what is left stops short of the end (by more than the silence sent
// after it): the end comes by the listener's clock, sleeping all the while rather than waking
// for a sample at a time.
TEST(SoundKeeper, ADeviceWhoseCountStopsShortDoesNotHoldTheEnd) {
  Rig rig;
  rig.device.held_back = 10000;
  RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
  const uint64_t end = 1200 * kSubtick;  // about 2 s
  rig.run(k, end);
  EXPECT_LT(rig.clock.sleeps, 1500);
  EXPECT_LT(rig.clock.now - rig.start_ns, clocks_to_ns(end) + 300 * kMs);
  EXPECT_EQ(rig.released.size(), 20u);
}

// A device that stops taking sound for a while does not stretch the message: the listener's time
// goes on by the clock, and the echo with it. A short stall is caught up (what the device missed
// is skipped, and it plays what is due from then on), a long one gives the device up with one
// note; either way the end comes on time.
TEST(SoundKeeper, ADeviceThatStallsNeitherStretchesTheMessageNorDelaysTheEnd) {
  struct Case {
    const char* what;
    uint64_t stall_ms;
    bool given_up;
  } cases[] = {
      {"one second: caught up", 1000, false},
      {"three seconds: given up", 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.device.stall_from_ns = rig.start_ns + 1000 * kMs;
    rig.device.stall_until_ns = rig.device.stall_from_ns + c.stall_ms * kMs;
    RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
    std::vector<std::string> notes;
    k.set_say([&](const std::string& n) { notes.push_back(n); });
    const uint64_t end = 3000 * kSubtick;  // about 5 s
    rig.run(k, end);
    const int64_t end_error = static_cast<int64_t>(rig.clock.now - rig.start_ns) -
                              static_cast<int64_t>(clocks_to_ns(end));
    EXPECT_LT(end_error, static_cast<int64_t>(250 * kMs));
    EXPECT_GE(end_error, 0);
    // Each echo within the stall's detection of its time, never a stall late.
    for (auto [virt, real] : rig.released) {
      const int64_t late = static_cast<int64_t>(real - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(virt));
      EXPECT_LT(std::abs(late), static_cast<int64_t>(250 * kMs)) << "echo at " << virt;
    }
    EXPECT_EQ(k.sound_lost(), c.given_up);
    ASSERT_EQ(notes.size(), c.given_up ? 1u : 0u);
    if (c.given_up) {
      EXPECT_EQ(notes[0], "the sound device failed (it played nothing for 2 s); sending the rest without sound");
    }
    const size_t rendered = static_cast<size_t>(rendered_samples(kSubtick, end));
    const size_t missed = static_cast<size_t>(c.stall_ms * 48);
    if (c.given_up) {
      EXPECT_LE(rig.device.heard.size(), 48000u);  // the second before the stall, then nothing
    } else {
      // The sound after the stall is heard, less what fell in it (give or take the detection).
      EXPECT_GT(rig.device.heard.size(), rendered - missed - 48 * 300);
      EXPECT_LT(rig.device.heard.size(), rendered - missed + 48 * 300);
    }
    EXPECT_LT(rig.clock.sleeps, 1500);
  }
}

// Each answer of the device comes late and holds the loop: the listener's time still goes on by
// the clock, so the program catches up after each wait (rather than running on from where it was
// held) and the message ends on time.
TEST(SoundKeeper, ADeviceThatAnswersLateDoesNotStretchTheMessage) {
  Rig rig;
  rig.device.answer_ns = 700 * kMs;
  RealTimeKeeper k(rig.device.sink(), rig.releases, rig.clock);
  const uint64_t end = 3000 * kSubtick;  // about 5 s
  rig.run(k, end);
  EXPECT_LT(rig.clock.now - rig.start_ns, clocks_to_ns(end) + 2 * rig.device.answer_ns);
  EXPECT_EQ(rig.released.size(), 50u);
}

}  // namespace

namespace {

// A device best kept further ahead (each write through a plugin costs wakes of its own thread):
// the program runs that far ahead, the device is written half of it at a time, and the echo still
// comes when its sound is heard.
TEST(SoundKeeper, ADeviceKeptFurtherAheadIsWrittenInLargePartsAndTheEchoKeepsInStep) {
  Rig rig;
  constexpr uint32_t kLead = 153600;  // 3.2 s
  RealTimeKeeper k(
      [&](std::string&) {
        SoundSink s = rig.device.sink();
        s.lead_frames = kLead;
        return s;
      },
      48000, [](const std::string& n) { FAIL() << n; }, rig.releases, rig.clock);
  const uint64_t end = 6000 * kSubtick;  // about 10 s
  rig.run(k, end);
  ASSERT_EQ(rig.released.size(), 100u);
  for (auto [virt, real] : rig.released) {
    const int64_t late =
        static_cast<int64_t>(real - rig.start_ns) - static_cast<int64_t>(clocks_to_ns(virt));
    EXPECT_LE(std::abs(late), static_cast<int64_t>(kMs / 10)) << "echo at " << virt;
  }
  EXPECT_GE(rig.device.heard.size(), rendered_samples(kSubtick, end));
  // It held nearly the whole lead, and was written in halves of it until the end, when the rest
  // and the silence after it go at once.
  EXPECT_GT(rig.device.most_held, kLead * 9 / 10);
  ASSERT_GE(rig.device.writes.size(), 3u);
  for (size_t i = 0; i + 2 < rig.device.writes.size(); ++i)
    EXPECT_GE(rig.device.writes[i], kLead / 2) << "write " << i;
  EXPECT_LE(rig.device.writes.size(), 10u);
}

}  // namespace

namespace {

// A redirected output: the program runs ahead as the device allows, and only each byte waits at
// its write until its sound is 90 ms away, so the byte leads its sound by 90 ms and no more, and
// the device never runs dry meanwhile. Without a device the clock is the listener; a file has none,
// and nothing waits.
TEST(SoundKeeper, ARedirectedBytesWaitsAtItsWriteUntilItsSoundIs90MsAway) {
  constexpr uint64_t kLead = 107386;  // 90 ms
  enum class Kind { device, clock, file };
  for (const Kind kind : {Kind::device, Kind::clock, Kind::file}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Rig rig;
    rig.echoes = false;  // a redirected output has no echo on the terminal
    host::sound::KeeperTiming timing;
    timing.byte_lead_clocks = kLead;
    SoundSink sink = kind == Kind::device ? rig.device.sink() : SoundSink{};
    if (kind == Kind::file) {
      sink = rig.device.sink();
      sink.real_time = false;
    }
    RealTimeKeeper k(sink, rig.releases, rig.clock, timing);
    std::vector<uint64_t> leads;
    uint64_t most_ahead = 0;
    const uint64_t end = 3000 * kSubtick;  // about 5 s
    rig.run(k, end, [&](uint64_t t) {
      if (kind != Kind::file) most_ahead = std::max(most_ahead, t - std::min(t, k.heard_clocks()));
      if (t % (70 * kSubtick) != 0) return;
      const uint64_t now = rig.clock.now;
      const int sleeps = rig.clock.sleeps;
      k.hold_byte(t);
      // One wake for the byte, at its moment: none short of it.
      EXPECT_LE(rig.clock.sleeps - sleeps, 1) << "byte at " << t;
      if (kind == Kind::file) {
        EXPECT_EQ(rig.clock.now, now) << "a file's byte waited at " << t;
        return;
      }
      leads.push_back(t - k.heard_clocks());
    });
    if (kind == Kind::file) continue;
    ASSERT_EQ(leads.size(), 42u);
    // A device's count is of whole samples (24.86 clocks): the byte leaves within two of them.
    const uint64_t within = kind == Kind::device ? 50 : 0;
    for (size_t i = 0; i < leads.size(); ++i) {
      EXPECT_LE(leads[i], kLead) << "byte " << i;
      EXPECT_GE(leads[i], kLead - within) << "byte " << i;
    }
    // Between bytes the program ran on past the byte's lead: up to the next byte, 70 subticks on.
    EXPECT_GE(most_ahead, kLead + 70 * kSubtick - 1);
    if (kind != Kind::device) continue;
    EXPECT_GE(rig.device.dry_at_ns, rig.start_ns + clocks_to_ns(end));
    EXPECT_GE(rig.device.heard.size(), rendered_samples(kSubtick, end));
  }
}

}  // namespace
