// A sound device that stops taking sound for a while (its sink suspended, its server's daemon
// stopped) does not stretch the message: the listener's time goes on, the device catches up or
// is given up with one note, and the end comes on time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/flooding_server.h"
#include "tests/support/pipewire_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/slow_server.h"
#include "tests/support/wav_analysis.h"

namespace {

struct Sent : bounded::Finished {
  double seconds = 0;  // from start to exit
  long peak_kb = 0;  // the most memory it held at once (its peak resident set)
};

// Sends message through the server the environment names; stall runs meanwhile, from the start.
Sent send(const std::string& message, const std::vector<std::string>& server_env,
          const std::function<void()>& stall) {
  std::vector<std::string> env = server_env;
  env.push_back("ZINGTAP_SOUND=pulse");
  Sent s;
  const auto t0 = std::chrono::steady_clock::now();
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, message}, env, true, true);
  std::thread staller(stall);
  static_cast<bounded::Finished&>(s) = pulsetest::finish(c);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  staller.join();
  return s;
}

void pactl(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv{pulsetest::absolute_program("pactl")};
  argv.insert(argv.end(), args.begin(), args.end());
  pulsetest::wait_for(pulsetest::spawn(argv, env).pid);
}

// against: the same message through the same server, undisturbed.
void expect_on_time(const Sent& s, const Sent& against) {
  const double want = against.seconds;
  EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0);
  // The whole echo, as undisturbed, and at most one note.
  EXPECT_GE(std::count(s.out.begin(), s.out.end(), '\n'), 2) << s.out;
  EXPECT_EQ(s.out, against.out);
  EXPECT_LE(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
  // Against a run that differs only in its start-up and in the last sample's way through the
  // server (a device given up is not waited for), on a machine that may be loaded: a stall
  // stretched the message by seconds.
  EXPECT_GT(s.seconds, want - 0.3);
  EXPECT_LT(s.seconds, want + 0.4) << "end-time error " << s.seconds - want << " s; " << s.err;
}

// Suspended for a second, the sink is caught up when it plays again: no note, and the sound goes
// on from what is due (the monitor records nothing while the sink is suspended, so what is heard
// is the message less what fell in the stall). Suspended for three, it is given up with a note.
TEST(SoundStall, ASuspendedSinkIsCaughtUpOrGivenUpAndTheEndIsNotLate) {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  const std::string message = "PARIS PARIS";  // 28 tones in 5.3 s
  const auto env = server.client_env();
  const Sent undisturbed = send(message, env, [] {});
  struct Case {
    int suspended_ms;
    bool noted;
    size_t least_tones, most_tones;
  } cases[] = {{1000, false, 18, 27}, {3000, true, 1, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.suspended_ms) + " ms suspended");
    const std::string recording = server.dir() + "/rec.wav";
    Sent s;
    {
      pulsetest::Recorder rec(server, recording);
      s = send(message, env, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        pactl(env, {"suspend-sink", pulsetest::PulseServer::kSink, "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(c.suspended_ms));
        pactl(env, {"suspend-sink", pulsetest::PulseServer::kSink, "0"});
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    expect_on_time(s, undisturbed);
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), c.noted ? 1 : 0) << s.err;
    const size_t tones = wavan::sound_runs(wavan::read_wav(recording).samples, 8192, 100).size();
    EXPECT_GE(tones, c.least_tones);
    EXPECT_LE(tones, c.most_tones);
  }
}

// A server that answers every call, each 1.5 s late: the message does not wait for it. Its stream
// joins the message once the server has made it, from what is due by then, so that what is heard
// is the message's tail, each tone as long and as far from the next as undisturbed.
TEST(SoundStall, AServerThatAnswersLateJoinsInStepAndTheEndIsNotLate) {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  const std::string proxy = server.dir() + "/slow";
  pulsetest::SlowServer slow(server.dir() + "/native", proxy, 1500);
  ASSERT_TRUE(slow.ok());
  std::vector<std::string> slow_env = server.client_env();
  for (std::string& e : slow_env)
    if (e.rfind("PULSE_SERVER=", 0) == 0) e = "PULSE_SERVER=unix:" + proxy;
  // Long enough that most of it is due after the join.
  const std::string message = "PARIS PARIS PARIS PARIS";  // 56 tones in 10.6 s
  std::vector<wavan::Span> tones[2];
  Sent runs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string recording = server.dir() + "/rec" + std::to_string(i) + ".wav";
    {
      pulsetest::Recorder rec(server, recording);
      runs[i] = send(message, i == 0 ? server.client_env() : slow_env, [] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    tones[i] = wavan::sound_runs(wavan::read_wav(recording).samples, 8192, 100);
  }
  expect_on_time(runs[1], runs[0]);
  EXPECT_EQ(runs[1].err, "");
  const std::vector<wavan::Span>& whole = tones[0];
  const std::vector<wavan::Span>& heard = tones[1];
  ASSERT_EQ(whole.size(), 56u);
  // Joined once the server has answered the three steps of the stream's making (the client
  // library takes them one after the other), within half a second more: what fell due before is
  // not heard, and every tone that begins after that is.
  // The stream is asked for as the first tone is rendered, up to half a second before it is due.
  constexpr uint64_t kEarliestJoin = 48000 * (3 * 1500 - 500) / 1000;
  constexpr uint64_t kJoinedWithin = 48000 * (3 * 1500 + 500) / 1000;
  const auto from_start = [&](uint64_t at) { return at - whole[0].begin; };
  const size_t due_after = static_cast<size_t>(std::count_if(
      whole.begin(), whole.end(), [&](const wavan::Span& t) { return from_start(t.begin) > kJoinedWithin; }));
  const size_t over_before = static_cast<size_t>(std::count_if(
      whole.begin(), whole.end(), [&](const wavan::Span& t) { return from_start(t.end) < kEarliestJoin; }));
  ASSERT_GE(due_after, 12u) << "the message is too short to show the join";
  ASSERT_GE(heard.size(), due_after);
  ASSERT_LE(heard.size(), whole.size() - over_before);
  // The first one heard may be cut by the join, at either end; from the second on, each is the
  // message's own, as long and as far from the one before.
  const size_t skip = whole.size() - heard.size();
  constexpr int64_t kSlack = 48 * 3;  // 3 ms
  const auto off = [](uint64_t a, uint64_t b) { return std::llabs(static_cast<long long>(a - b)); };
  for (size_t k = 1; k < heard.size(); ++k) {
    SCOPED_TRACE("tone " + std::to_string(skip + k));
    const wavan::Span& want = whole[skip + k];
    EXPECT_LE(off(heard[k].length(), want.length()), kSlack);
    if (k >= 2) {
      EXPECT_LE(off(heard[k].begin - heard[k - 1].begin, want.begin - whole[skip + k - 1].begin),
                2 * kSlack);
    }
  }
}

// A server that never stops sending (frames for a stream the program never made, as fast as it
// reads them): each call reads a bounded part of it, so the program holds no more memory than
// undisturbed, and the message still ends on time. A client that read until the socket was empty
// before taking what it read grew without end here.
TEST(SoundStall, AServerThatFloodsCostsNoMemoryAndTheEndIsNotLate) {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  const std::string proxy = server.dir() + "/flood";
  pulsetest::FloodingServer flood(server.dir() + "/native", proxy);
  ASSERT_TRUE(flood.ok());
  std::vector<std::string> flood_env = server.client_env();
  for (std::string& e : flood_env)
    if (e.rfind("PULSE_SERVER=", 0) == 0) e = "PULSE_SERVER=unix:" + proxy;
  const std::string message = "PARIS PARIS";
  const Sent undisturbed = send(message, server.client_env(), [] {});
  const Sent flooded = send(message, flood_env, [] {});
  expect_on_time(flooded, undisturbed);
  // Far more was taken than the bound below could hold: the flood went on all along.
  EXPECT_GT(flood.flooded(), 32u << 20) << "the program did not read the flood";
  EXPECT_LT(flooded.peak_kb, undisturbed.peak_kb + 8 * 1024)
      << "peak " << flooded.peak_kb << " KiB against " << undisturbed.peak_kb << " KiB";
  EXPECT_EQ(flooded.err, "");  // the stream is made and kept through it
}

TEST(SoundStall, PipeWireStoppedForFiveSecondsDoesNotMakeTheEndLate) {
  const std::string missing = pulsetest::PipeWireServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PipeWireServer server;
  ASSERT_EQ(server.start(), "");
  const pid_t daemon = server.pid_of("pipewire");
  ASSERT_GT(daemon, 0);
  const std::string message = "PARIS PARIS";
  const Sent undisturbed = send(message, server.client_env(), [] {});
  Sent s = send(message, server.client_env(), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(daemon, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    kill(daemon, SIGCONT);
  });
  expect_on_time(s, undisturbed);
}

}  // namespace
