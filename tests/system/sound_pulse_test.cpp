// The built program playing through a private PulseAudio server, directly and through ALSA,
// with the null sink's monitor recorded and checked against the schedule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/pipewire_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

// env with each of settings in place of the same variable; "NAME=" alone takes it out.
std::vector<std::string> overridden(std::vector<std::string> env,
                                    const std::vector<std::string>& settings) {
  for (const std::string& e : settings) {
    const std::string key = e.substr(0, e.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& x) { return x.rfind(key, 0) == 0; }),
              env.end());
    if (e.size() > key.size()) env.push_back(e);
  }
  return env;
}

constexpr uint32_t kRate = 48000;
constexpr double kToleranceMs = 3;

std::vector<wavan::Span> schedule_of(const std::string& message, uint64_t* end = nullptr) {
  testpc::VirtualPc vpc(testpc::with_tail(message));
  vpc.run();
  if (end) *end = vpc.machine->now_clocks;
  return wavan::audible_spans(vpc.speaker.timeline.segments(),
                              vpc.machine->now_clocks + 1, kRate);
}

double ms_of_clocks(uint64_t c) { return static_cast<double>(c) * 1000.0 / pc::kClocksPerSecond; }
double ms_of_samples(uint64_t s) { return static_cast<double>(s) * 1000.0 / kRate; }

// Tones in a recording against the schedule, aligned on the first onset.
void expect_heard_as_scheduled(const std::string& recording, const std::string& message) {
  wavan::Audio a = wavan::read_wav(recording);
  ASSERT_EQ(a.rate, kRate);
  auto spans = schedule_of(message);
  auto runs = wavan::sound_runs(a.samples, 8192, 100);
  std::string heard;  // each tone's onset and length in ms, for the failure message
  for (const auto& r : runs)
    heard += " " + std::to_string(static_cast<int>(ms_of_samples(r.begin - runs[0].begin))) + "+" +
             std::to_string(static_cast<int>(ms_of_samples(r.length())));
  ASSERT_EQ(runs.size(), spans.size()) << "tones split, lost or added; heard (ms):" << heard;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i));
    double onset = ms_of_samples(runs[i].begin - runs[0].begin);
    double want = ms_of_clocks(spans[i].begin - spans[0].begin);
    EXPECT_NEAR(onset, want, kToleranceMs);
    // First and last included: every tone at its full length.
    EXPECT_NEAR(ms_of_samples(runs[i].length()), ms_of_clocks(spans[i].length()), kToleranceMs);
    EXPECT_NEAR(wavan::frequency_hz(a.samples, runs[i].begin + 200, runs[i].end - 200, kRate),
                1193180.0 / 1325, 0.1);
    if (i + 1 < runs.size()) {
      size_t from = runs[i].end + 100, to = runs[i + 1].begin - 100;
      EXPECT_LT(wavan::rms(a.samples, from, to), 2.0) << "noise between tones";
    }
  }
}

class SoundPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = pulsetest::PulseServer::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string why = server_.start();
    ASSERT_EQ(why, "");
    recording_ = server_.dir() + "/rec.wav";
  }

  struct Played : bounded::Finished {
    double seconds = 0;
  };
  // Plays a message with the recorder running, and returns what the program said.
  Played play(const std::string& message, const std::vector<std::string>& extra_env,
              const std::function<void(pid_t)>& meanwhile = {}) {
    pulsetest::Recorder rec(server_, recording_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // parec under way
    std::vector<std::string> env = server_.client_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto t0 = std::chrono::steady_clock::now();
    // A group of its own: a stop signal is then acted on however the test itself was started.
    pulsetest::Spawned c =
        pulsetest::spawn({ZINGTAP_BINARY, message}, env, true, true, false, true);
    if (meanwhile) meanwhile(c.pid);
    Played p;
    static_cast<bounded::Finished&>(p) = pulsetest::finish(c);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rec.stop();
    return p;
  }

  void expect_heard_as_scheduled(const std::string& message) {
    ::expect_heard_as_scheduled(recording_, message);
  }

  pulsetest::PulseServer server_;
  std::string recording_;
};

// A cookie or client configuration named by the environment that is no regular file: a FIFO
// nobody writes would hold the program in its open, a device would be read without end. Neither
// is opened; the server is not tried, and one note says why.
TEST_F(SoundPulse, NamedFilesThatAreNoFilesAreOneNoteAndNoWait) {
  const std::string fifo = server_.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string variable, value, sound;
  } cases[] = {
      {"PULSE_COOKIE", fifo, "pulse"},
      {"PULSE_COOKIE", fifo, "auto"},
      {"PULSE_CLIENTCONFIG", fifo, "pulse"},
      {"PULSE_CLIENTCONFIG", fifo, "auto"},
      {"PULSE_CLIENTCONFIG", "/dev/zero", "pulse"},
      {"PULSE_CLIENTCONFIG", "/dev/zero", "auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value + " ZINGTAP_SOUND=" + c.sound);
    std::vector<std::string> env;
    for (const std::string& e : server_.client_env())
      if (e.rfind(c.variable + "=", 0) != 0) env.push_back(e);
    env.push_back(c.variable + "=" + c.value);
    env.push_back("ZINGTAP_SOUND=" + c.sound);
    pulsetest::Spawned p = pulsetest::spawn({ZINGTAP_BINARY, "E"}, env, true, true, false, true);
    std::string err, out;
    std::thread err_reader([&] { err = pulsetest::read_all(p.err); });
    std::thread out_reader([&] { out = pulsetest::read_all(p.out); });
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = waitpid(p.pid, &status, WNOHANG) == p.pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
    }
    err_reader.join();
    out_reader.join();
    ASSERT_TRUE(ended) << "still running after 3 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The choices named leave out the one whose failure was just told, asked for or tried first.
    EXPECT_EQ(err, "zingtap: cannot play through PulseAudio: " + c.variable + "=\"" + c.value +
                       "\" is not a regular file; sending without sound. Choose one with "
                       "ZINGTAP_SOUND=alsa, speaker, wav:FILE or none.\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xF9'), 1);
  }
}

// Each reason keeps its cause, and says the names it concerns; what the server's client library
// prints itself (here a complaint about a configuration line) is said once, inside the note.
TEST_F(SoundPulse, NotesKeepTheCauseAndTheLibrarysLinesAreSaidOnce) {
  const std::string dir = server_.dir();
  std::ofstream(dir + "/bad.conf") << "autospawn = no\nenable-shm = no\nbogus-key = 1\n";
  std::ofstream(dir + "/nowhere.conf")
      << "pcm.!default { type pulse server \"unix:" << dir << "/nowhere\" }\n";
  const std::string list = "unix:" + dir + "/nowhere unix:" + dir + "/native";
  // ZINGTAP_SOUND=pulse failed: the choices named are the others.
  const std::string tail = "; sending without sound. Choose one with ZINGTAP_SOUND=alsa, "
                           "speaker, wav:FILE or none.";
  // Neither's own failure told: each is named, since asked for it says why.
  const std::string auto_tail = "; sending without sound. Choose one with ZINGTAP_SOUND=pulse, "
                                "alsa, speaker, wav:FILE or none.";
  const std::string chatter =
      " The sound library said: [" + dir + "/bad.conf:3] Unknown lvalue 'bogus-key' in section "
      "'n/a'.";
  // Where the library makes a runtime directory of its own when none is set.
  std::string machine;
  std::ifstream("/etc/machine-id") >> machine;
  const std::string own_runtime = dir + "/.config/pulse/" + machine + "-runtime";
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string note;
    std::string stale_socket = {};  // made first: a socket nobody listens on
  } cases[] = {
      {"NoSocketAtAll", {"ZINGTAP_SOUND=pulse", "PULSE_SERVER=unix:" + dir + "/nowhere"},
       "cannot play through PulseAudio: no server at \"" + dir +
           "/nowhere\": No such file or directory" + tail},
      // No server named and nowhere to look for the user's: said as such, not as a refusal
      // ("VAR=" leaves the variable out, and the run has only the variables given, with a home
      // of its own for what the library makes there).
      {"NoRuntimeDirectory",
       {"ZINGTAP_SOUND=pulse", "PULSE_SERVER=", "PULSE_RUNTIME_PATH=", "XDG_RUNTIME_DIR="},
       "cannot play through PulseAudio: no runtime directory (XDG_RUNTIME_DIR) is set, and no "
       "server at \"/var/run/pulse/native\": No such file or directory" + tail},
      // A socket there is one the library tried: its reason stands.
      {"NoRuntimeDirectoryButOneOfTheLibrarysOwn",
       {"ZINGTAP_SOUND=pulse", "PULSE_SERVER=", "PULSE_RUNTIME_PATH=", "XDG_RUNTIME_DIR="},
       "cannot play through PulseAudio: Connection refused" + tail, own_runtime + "/native"},
      {"UnknownSink", {"ZINGTAP_SOUND=pulse", "PULSE_SINK=nosuch"},
       "cannot play through PulseAudio: no sink named \"nosuch\"" + tail},
      {"UnknownSinkThroughTheLibrary",
       {"ZINGTAP_SOUND=pulse", "PULSE_SINK=nosuch", "PULSE_SERVER=" + list},
       "cannot play through PulseAudio: no sink named \"nosuch\"" + tail},
      {"LibraryLines",
       {"ZINGTAP_SOUND=pulse", "PULSE_SERVER=unix:" + dir + "/nowhere unix:" + dir + "/gone",
        "PULSE_CLIENTCONFIG=" + dir + "/bad.conf"},
       "cannot play through PulseAudio: Connection refused" + tail + chatter},
      // The server's library, then ALSA's plugin for the server, each reading the same file.
      {"LibraryLinesOnceInAuto",
       {"ZINGTAP_SOUND=auto", "PULSE_SERVER=unix:" + dir + "/nowhere unix:" + dir + "/gone",
        "PULSE_CLIENTCONFIG=" + dir + "/bad.conf", "ALSA_CONFIG_PATH=" + dir + "/nowhere.conf"},
       "no sound device found" + auto_tail + chatter},
  };
  struct stat system_socket{};
  const bool system_server = stat("/var/run/pulse/native", &system_socket) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.rfind("NoRuntimeDirectory", 0) == 0 && (system_server || machine.empty()))
      continue;  // that server would answer, or the library's own directory has no known name
    if (!c.stale_socket.empty()) {
      std::filesystem::create_directories(std::filesystem::path(c.stale_socket).parent_path());
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, c.stale_socket.c_str(), sizeof a.sun_path - 1);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
      close(fd);
    }
    std::vector<std::string> env = overridden(server_.client_env(), c.env);
    const bool leaves_out = std::any_of(c.env.begin(), c.env.end(),
                                        [](const std::string& e) { return e.back() == '='; });
    if (leaves_out) env.push_back("HOME=" + dir);
    pulsetest::Spawned p = pulsetest::spawn({ZINGTAP_BINARY, "E"}, env, true, true, leaves_out);
    const auto [out, err, status] = pulsetest::finish(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err, "zingtap: " + c.note + "\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xF9'), 1);
  }
  // The library's own runtime directory is a link to one it made in /tmp.
  std::error_code ec;
  if (std::filesystem::is_symlink(own_runtime, ec))
    std::filesystem::remove_all(std::filesystem::read_symlink(own_runtime, ec), ec);
}

// A sound library is loaded only on the way that plays through it: nothing of either for the
// usage screen, a file or no sound, and the server's library not for ALSA (whose default here is a
// null device, not the server's plugin). The loader's own log says what it loaded.
TEST_F(SoundPulse, EachSoundLibraryIsLoadedOnlyOnTheWayThatPlaysThroughIt) {
  const std::string dir = server_.dir();
  std::ofstream(dir + "/null.conf") << "pcm.!default { type null }\n";
  struct Case {
    std::string name;
    std::vector<std::string> args, env;
    bool pulse, alsa;
  } cases[] = {
      {"usage screen", {}, {"ZINGTAP_SOUND=pulse"}, false, false},
      // The server is asked at the start, before the program runs, when it will send a message.
      {"usage screen asked for", {"/?"}, {"ZINGTAP_SOUND=pulse"}, false, false},
      {"blanks alone", {" ", " "}, {"ZINGTAP_SOUND=auto"}, false, false},
      {"no sound", {"E"}, {"ZINGTAP_SOUND=none"}, false, false},
      {"a file", {"E"}, {"ZINGTAP_SOUND=wav:" + dir + "/e.wav"}, false, false},
      {"the server", {"E"}, {"ZINGTAP_SOUND=pulse"}, true, false},
      {"the server found", {"E"}, {"ZINGTAP_SOUND=auto"}, true, false},
      {"ALSA", {"E"}, {"ZINGTAP_SOUND=alsa", "ALSA_CONFIG_PATH=" + dir + "/null.conf"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = overridden(server_.client_env(), c.env);
    const std::string log = dir + "/loaded";
    env.push_back("LD_DEBUG=files");
    env.push_back("LD_DEBUG_OUTPUT=" + log);
    std::vector<std::string> argv{ZINGTAP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pulsetest::Spawned p = pulsetest::spawn(argv, env, true, true);
    const auto [out, err, status] = pulsetest::finish(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err, "");
    const std::string path = log + "." + std::to_string(p.pid);
    std::ifstream in(path);
    ASSERT_TRUE(in) << "no loader log at " << path;
    const std::string loaded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(loaded.find("file=libpulse.so.0") != std::string::npos, c.pulse);
    EXPECT_EQ(loaded.find("file=libasound.so.2") != std::string::npos, c.alsa);
    std::filesystem::remove(path);
  }
}

TEST_F(SoundPulse, AutoFindsTheServerAndEveryToneIsHeardOnTime) {
  Played p = play("PARIS 73", {"ZINGTAP_SOUND=auto"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");  // a device was found: no note
  expect_heard_as_scheduled("PARIS 73");
}

// A server list, of which only the second answers, is taken as the client library takes it, and
// sounds the same.
TEST_F(SoundPulse, AServerListIsLeftToTheClientLibraryAndSoundsTheSame) {
  Played p = play("TEST", {"ZINGTAP_SOUND=pulse",
                           "PULSE_SERVER=unix:" + server_.dir() + "/nobody unix:" + server_.dir() +
                               "/native"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  expect_heard_as_scheduled("TEST");
}

// A server that is there but does not answer: the message goes at its pace meanwhile, one note
// once the server has had its time, and no second wait on ALSA's default device, which leads to
// the same server (through its plugin, which would wait half a minute).
TEST_F(SoundPulse, AServerThatStopsAnsweringIsOneNoteAndOneWait) {
  ASSERT_TRUE(server_.pause());
  uint64_t end = 0;
  schedule_of("EE", &end);
  std::vector<std::string> env = server_.client_env();
  env.push_back("ZINGTAP_SOUND=auto");
  const auto t0 = std::chrono::steady_clock::now();
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, "EE"}, env, true, true);
  const auto [out, err, status] = pulsetest::finish(c);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Continued meanwhile by anyone, the server would have answered: say so rather than fail below.
  EXPECT_TRUE(server_.paused()) << "the server was continued while the program ran";
  server_.resume();
  EXPECT_EQ(status, 0);
  // The message is shorter than the server's time: the note comes at its end.
  ASSERT_LT(ms_of_clocks(end), 1500);
  EXPECT_EQ(err, "zingtap: the sound device failed (Timeout)\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\xF9'), 2);
  EXPECT_GT(seconds, 2 - 0.1);
  // Room for a loaded machine to start and end the program; a second wait would add 2 s or more.
  EXPECT_LT(seconds, 2 + 1.5);
}

TEST_F(SoundPulse, AlsaThroughTheServerSoundsTheSame) {
  uint64_t end = 0;
  schedule_of("TEST", &end);
  Played p = play("TEST", {"ZINGTAP_SOUND=alsa"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  // The plugin's delay stops short of zero once it runs dry: the end must not wait on it.
  EXPECT_LT(p.seconds, ms_of_clocks(end) / 1000 + 0.5);
  expect_heard_as_scheduled("TEST");
}

// ALSA's plugin for the server waits on it to start, stop and close a stream, for as long as the
// server is stopped. Neither the run nor a signal waits with it: the device is given up.
TEST_F(SoundPulse, AlsaThroughAStoppedServerHoldsNeitherTheRunNorASignal) {
  pid_t daemon = -1;
  std::ifstream(server_.dir() + "/runtime/pid") >> daemon;
  ASSERT_GT(daemon, 0);
  uint64_t end = 0;
  schedule_of("PARIS", &end);
  for (const bool terminate : {true, false}) {
    SCOPED_TRACE(terminate ? "SIGTERM while stopped" : "to the end");
    // Whatever happens, the server goes on after 8 s, so that a program that waits on it ends.
    std::thread watchdog;
    std::atomic<bool> ended{false};
    Played p = play("PARIS", {"ZINGTAP_SOUND=alsa"}, [&](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      kill(daemon, SIGSTOP);
      watchdog = std::thread([daemon, &ended] {
        for (int i = 0; i < 800 && !ended; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(daemon, SIGCONT);
      });
      if (terminate) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(pid, SIGTERM);
      }
    });
    ended = true;
    watchdog.join();
    if (terminate) {
      EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << p.status;
      EXPECT_LT(p.seconds, 1.0 + 1.5) << p.err;
    } else {
      EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
      EXPECT_LT(p.seconds, ms_of_clocks(end) / 1000 + 4.0);
      EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '-'), 4);  // the whole echo
      // Given up with one note if the stop outlasts the device's grace before the end comes.
      if (!p.err.empty()) {
        const std::string tail = "; sending the rest without sound\n";
        EXPECT_EQ(p.err.rfind("zingtap: the sound device failed (", 0), 0u) << p.err;
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
        EXPECT_TRUE(p.err.size() > tail.size() &&
                    p.err.compare(p.err.size() - tail.size(), tail.size(), tail) == 0)
            << p.err;
      }
    }
  }
}

TEST_F(SoundPulse, ALostServerLeavesTheMessageToFinishOnTime) {
  uint64_t end = 0;
  schedule_of("SOS SOS", &end);
  Played p = play("SOS SOS", {"ZINGTAP_SOUND=pulse"}, [&](pid_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    server_.kill_daemon();
  });
  EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0);
  EXPECT_EQ(p.err,
            "zingtap: the sound device failed (Connection terminated); sending the rest without "
            "sound\n");
  // Redirected output: the whole echo, in its time.
  EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\xF9'), 12);  // code page 437 dots
  EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '-'), 6);
  EXPECT_EQ(p.out.substr(p.out.size() - 2), "\r\n");
  EXPECT_GT(p.seconds, ms_of_clocks(end) / 1000 - 0.05);
  EXPECT_LT(p.seconds, ms_of_clocks(end) / 1000 + 0.5);
}

// A fatal signal ends the sound at once: what the device still held (up to half a second ahead
// of the listener) is not played on after the program is gone.
TEST_F(SoundPulse, ATerminatingSignalLeavesNoToneSounding) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    auto t0 = std::chrono::steady_clock::now();
    double killed_ms = 0;
    Played p = play("MMMMMMMM", {"ZINGTAP_SOUND=pulse"}, [&](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      kill(pid, sig);
      killed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
    EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == sig);
    wavan::Audio a = wavan::read_wav(recording_);
    auto runs = wavan::sound_runs(a.samples, 8192, 100);
    ASSERT_FALSE(runs.empty());
    // From the first tone heard to the last sound: no longer than the program lived, give or
    // take the sink's own latency.
    EXPECT_LT(ms_of_samples(runs.back().end - runs.front().begin), killed_ms + 60);
  }
}

// A stop drops the device's buffer, so no tone hangs on while the program is stopped, and on
// SIGCONT the sound resumes where the listener left it, nothing lost.
TEST_F(SoundPulse, StopAndContinueLeaveAGapAndLoseNoSound) {
  const std::string message = "MMMM";
  Played p = play(message, {"ZINGTAP_SOUND=pulse"}, [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(pid, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(pid, SIGCONT);
  });
  EXPECT_EQ(p.status, 0);
  wavan::Audio a = wavan::read_wav(recording_);
  auto runs = wavan::sound_runs(a.samples, 8192, 100);
  auto spans = schedule_of(message);
  ASSERT_FALSE(runs.empty());
  uint64_t heard = 0, scheduled = 0, long_gaps = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    heard += runs[i].length();
    if (i + 1 < runs.size() && runs[i + 1].begin - runs[i].end > kRate * 8 / 10) ++long_gaps;
  }
  for (auto& s : spans) scheduled += s.length();
  EXPECT_EQ(long_gaps, 1u);
  // What the sink had already taken when the stream was flushed is heard twice: its latency.
  EXPECT_GE(ms_of_samples(heard), ms_of_clocks(scheduled) - kToleranceMs);
  EXPECT_LE(ms_of_samples(heard), ms_of_clocks(scheduled) + 15);
}

}  // namespace

namespace {

// No server and no ALSA device: one note naming the choices, then the message at its pace; the
// usage screen needs no sound and says nothing.
TEST(SoundNone, WithNoDeviceTheMessageKeepsTimeAfterOneNote) {
  char tmpl[] = "/tmp/ztnone.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/asound.conf") << "pcm.!default { type hw card 97 }\n";
  std::ofstream(dir + "/client.conf") << "autospawn = no\n";
  uint64_t end = 0;
  schedule_of("EEE", &end);
  struct Case {
    const char* setting;
    std::vector<std::string> args;
    const char* note;  // nullptr: nothing on standard error
  } cases[] = {
      {"auto", {"EEE"}, "no sound device found"},
      {"pulse", {"EEE"}, "cannot play through PulseAudio"},
      {"alsa", {"EEE"}, "cannot play through ALSA"},
      {"auto", {}, nullptr},
      {"pulse", {"/?"}, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.setting) + (k.args.empty() ? " (usage)" : " " + k.args[0]));
    std::vector<std::string> argv{ZINGTAP_BINARY};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    auto t0 = std::chrono::steady_clock::now();
    pulsetest::Spawned c = pulsetest::spawn(
        argv,
        {"PULSE_SERVER=unix:" + dir + "/nothing", "PULSE_CLIENTCONFIG=" + dir + "/client.conf",
         "ALSA_CONFIG_PATH=" + dir + "/asound.conf", std::string("ZINGTAP_SOUND=") + k.setting},
        true, true);
    const auto [out, err, status] = pulsetest::finish(c);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!k.note) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
      continue;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(k.note), std::string::npos) << err;
    EXPECT_NE(err.find("ZINGTAP_SOUND="), std::string::npos) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xF9'), 3);
    EXPECT_GT(seconds, ms_of_clocks(end) / 1000 - 0.02);
    EXPECT_LT(seconds, ms_of_clocks(end) / 1000 + 0.5);
  }
  std::filesystem::remove_all(dir);
}

// PipeWire's PulseAudio server, as desktops have it now, through libpulse: every tone on
// time, and the end on time too (the server plays only whole periods and once held back the last
// part of the stream, which kept the end waiting).
TEST(SoundPipeWire, EveryToneIsHeardOnTimeAndTheEndComesPromptly) {
  const std::string missing = pulsetest::PipeWireServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PipeWireServer server;
  ASSERT_EQ(server.start(), "");
  const std::string recording = server.dir() + "/rec.wav";
  uint64_t end = 0;
  schedule_of("PARIS", &end);
  pulsetest::Spawned c;
  double seconds = 0;
  std::string err;
  {
    // A recorder that falls behind on a loaded machine must not lose what it records: PipeWire
    // keeps less for a late reader than PulseAudio does.
    pulsetest::Recorder rec(server.client_env(), pulsetest::PipeWireServer::kSink, recording, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> env = server.client_env();
    env.push_back("ZINGTAP_SOUND=pulse");
    const auto t0 = std::chrono::steady_clock::now();
    c = pulsetest::spawn({ZINGTAP_BINARY, "PARIS"}, env, true, true);
    const bounded::Finished f = pulsetest::finish(c);
    err = f.err;
    EXPECT_EQ(f.status, 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(err, "");
  EXPECT_LT(seconds, ms_of_clocks(end) / 1000 + 0.5);
  expect_heard_as_scheduled(recording, "PARIS");
}

}  // namespace
