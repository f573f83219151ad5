// The PulseAudio back-end on its own, in this process, against a private server: what pending()
// says against the wall clock, and how it gives up on a server that dies or stops answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/sink/sound_sink.h"
#include "tests/support/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBufferFrames = kRate * 600 / 1000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double ms_of(int64_t samples) { return static_cast<double>(samples) * 1000.0 / kRate; }

bool open_client(host::sound::SoundSink& sink, std::string& why) {
  return host::sound::open_pulse_sink(kRate, kBufferFrames, sink, why);
}

class SoundPulseSink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = pulsetest::PulseServer::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(server_.start(), "");
    for (const std::string& kv : server_.client_env()) {
      const size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  void TearDown() override {
    if (stopped_) kill(daemon_pid(), SIGCONT);
    if (open_) sink_.close(sink_.state);
  }

  void open() {
    std::string why;
    ASSERT_TRUE(open_client(sink_, why)) << why;
    open_ = true;
  }
  bool write_ms(int ms) {
    std::vector<int16_t> tone(static_cast<size_t>(kRate / 1000 * ms), 4000);
    return sink_.write(sink_.state, tone.data(), tone.size());
  }
  int64_t pending() { return sink_.pending(sink_.state); }

  // Keeps about 450 ms written ahead of the wall clock for ms (0: writes 20 ms once), calling in
  // at uneven times as the keeper does, and checks each pending() against what the wall clock
  // says is left just after and just before the call. Returns what is left at the end.
  template <class Check>
  double play_for(int ms, Check check) {
    const auto t0 = Clock::now();
    double written = ms > 0 ? 450 : 20;
    EXPECT_TRUE(write_ms(static_cast<int>(written)));
    for (int i = 0; ms_since(t0) < ms; ++i) {
      std::this_thread::sleep_for(milliseconds(310 - 80 * (i % 4)));
      const double most = written - ms_since(t0);  // left before the call
      const int64_t p = pending();
      const double least = written - ms_since(t0);  // and after it
      EXPECT_GE(p, 0);
      check(least, most, p);
      const int top_up = static_cast<int>(450 - least);
      if (top_up > 0) {
        EXPECT_TRUE(write_ms(top_up));
        written += top_up;
      }
    }
    return written - ms_since(t0);
  }

  // Asks pending() every 2 ms, with nothing written, until it says zero: how long that took
  // (-1: not within 3 s). It must never rise meanwhile.
  double ms_until_silent() {
    const auto from = Clock::now();
    int64_t last = pending();
    while (ms_since(from) < 3000) {
      if (last == 0) return ms_since(from);
      std::this_thread::sleep_for(milliseconds(2));
      const int64_t p = pending();
      EXPECT_GE(p, 0);
      EXPECT_LE(ms_of(p), ms_of(last) + 2) << "rose with nothing written";
      last = p;
    }
    return -1;
  }

  // The daemon writes its process id where its runtime files are.
  pid_t daemon_pid() {
    pid_t pid = -1;
    std::ifstream(server_.dir() + "/runtime/pid") >> pid;
    return pid;
  }
  void stop_daemon() {
    ASSERT_TRUE(server_.pause());
    stopped_ = true;
  }

  pulsetest::PulseServer server_;
  host::sound::SoundSink sink_;
  bool open_ = false;
  bool stopped_ = false;
};

// After each lead-in, sound is kept topped up as the keeper does it, then left to play out. While
// it plays, pending() must say what the wall clock says is left, plus at most what the sink holds;
// at the end it must fall to zero once that is out, and not before. libpulse's own clock goes
// wrong just where the server ran dry or was flushed.
struct LeadIn {
  const char* name;
  int first_ms;  // played first, kept topped up, then
  int pause_ms;  // waited
  bool asking;   // asking pending() now and then meanwhile
  bool drop;     // then dropped
  int rest_ms;   // and waited again
  int play_ms;   // then kept topped up for this long (0: one short sound of 20 ms)
};

TEST_F(SoundPulseSink, PendingSaysWhatIsLeftToHearAndFallsToZeroWhenItIsOut) {
  const LeadIn cases[] = {
      {"a fresh stream", 0, 0, false, false, 0, 3000},
      {"a sound shorter than the server's request", 0, 0, false, false, 0, 0},
      {"after the server ran dry unnoticed", 1500, 1500, false, false, 0, 1500},
      {"after the server ran dry, asked meanwhile", 1500, 1500, true, false, 0, 1500},
      {"after a drop", 1000, 0, false, true, 0, 1500},
      {"after a drop and a long pause", 1000, 0, false, true, 1000, 1500},
  };
  constexpr double kSinkMs = 120;  // the null sink holds a few tens of milliseconds itself
  for (const LeadIn& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    if (c.first_ms > 0) play_for(c.first_ms, [](double, double, int64_t) {});
    for (const auto from = Clock::now(); ms_since(from) < c.pause_ms;) {
      std::this_thread::sleep_for(milliseconds(c.asking ? 100 : c.pause_ms));
      if (c.asking) {
        ASSERT_GE(pending(), 0);
      }
    }
    if (c.drop) sink_.drop(sink_.state);
    std::this_thread::sleep_for(milliseconds(c.rest_ms));
    ASSERT_GE(pending(), 0);  // a keeper waking asks before it writes

    const double left = play_for(c.play_ms, [&](double least, double most, int64_t p) {
      EXPECT_GE(ms_of(p), least - 3) << "too little, " << least << " ms left";
      EXPECT_LE(ms_of(p), most + kSinkMs) << "too much, " << most << " ms left";
    });
    const double zero_at = ms_until_silent();
    EXPECT_GE(zero_at, left - 2) << "heard before it could have played";
    EXPECT_LE(zero_at, left + kSinkMs) << "never came out, or came out late";
    sink_.close(sink_.state);
    open_ = false;
  }
}

TEST_F(SoundPulseSink, AKilledServerFailsEveryCallAtOnce) {
  open();
  ASSERT_TRUE(write_ms(200));
  server_.kill_daemon();
  std::this_thread::sleep_for(milliseconds(50));
  const auto t0 = Clock::now();
  EXPECT_LT(pending(), 0);
  EXPECT_FALSE(write_ms(100));
  sink_.drop(sink_.state);
  EXPECT_LT(pending(), 0);
  EXPECT_LT(ms_since(t0), 100);
}

// A server that stops answering (here, stopped by a signal) is given up on within a couple of
// seconds at any one call, whether at the start or in the middle.
// The open is not held for it: the stream is let come later, and the sink fails once the server
// has had its time.
TEST_F(SoundPulseSink, AServerThatStopsAnsweringIsGivenUpOnWithinSeconds) {
  stop_daemon();
  host::sound::SoundSink sink;
  std::string why;
  auto t0 = Clock::now();
  ASSERT_TRUE(open_client(sink, why)) << why;
  EXPECT_LT(ms_since(t0), 500);
  bool failed = false;
  while (!failed && ms_since(t0) < 5000) {
    std::this_thread::sleep_for(milliseconds(50));
    failed = sink.pending(sink.state) < 0;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(sink.error(sink.state), "Timeout");
  sink.close(sink.state);
  EXPECT_LT(ms_since(t0), 3000);
  kill(daemon_pid(), SIGCONT);
  stopped_ = false;

  open();
  ASSERT_TRUE(write_ms(300));
  stop_daemon();
  t0 = Clock::now();
  double worst = 0;
  failed = false;
  while (!failed && ms_since(t0) < 10000) {
    std::this_thread::sleep_for(milliseconds(50));
    const auto call = Clock::now();
    failed = pending() < 0 || !write_ms(50);
    worst = std::max(worst, ms_since(call));
  }
  EXPECT_TRUE(failed);
  EXPECT_LT(worst, 2500);
  EXPECT_LT(pending(), 0);
}

}  // namespace
