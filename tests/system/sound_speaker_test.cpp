// The built program driving the PC speaker, with a FIFO in the device's place: every event read
// as it arrives and held against the exact schedule of the same message on the virtual PC, the
// echo beside it, and the tone off on every way out. No PC speaker is on these machines; what
// the driver does with an event is checked by its arithmetic in the unit tests.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/ending_signals.h"
#include "tests/support/pulse_server.h"
#include "tests/support/speaker_events.h"

namespace {

namespace fs = std::filesystem;
using speakertest::Arrival;
constexpr int64_t kToleranceNs = 2000000;     // 2 ms
constexpr int64_t kMaxEchoLeadNs = 100000000;  // how far redirected output may lead its sound

struct Scratch {
  std::string dir;
  Scratch() {
    char name[] = "/tmp/zspksXXXXXX";
    dir = mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(dir); }
};

// Standard output read as it arrives: each byte with the time it was read.
struct OutputReader {
  std::vector<std::pair<uint64_t, char>> bytes;
  std::thread thread;
  explicit OutputReader(int fd, bool real_time = false) {
    thread = std::thread([this, fd, real_time] {
      if (real_time) speakertest::take_real_time_priority();
      size_t stamped = 0;
      bounded::read_until(
          fd,
          [&](const std::string& got) {
            const uint64_t at = speakertest::now_ns();
            for (; stamped < got.size(); ++stamped) bytes.emplace_back(at, got[stamped]);
            return false;
          },
          "the end of the program's output");
      close(fd);
    });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~OutputReader() { join(); }
  std::string echo() const {
    std::string s;
    for (auto& b : bytes)
      if (b.second != '\r' && b.second != '\n') s += b.second;
    return s;
  }
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  if (WIFSTOPPED(status)) return "stopped";
  return "status " + std::to_string(status);
}

std::vector<int32_t> values(const std::vector<Arrival>& a) {
  std::vector<int32_t> v;
  for (const Arrival& e : a) v.push_back(e.event.value);
  return v;
}

std::string schedule_echo(const speakertest::Schedule& s) {
  std::string e;
  for (auto& b : s.echo) e += b.second;
  return e;
}

// The program started with ZINGTAP_SOUND=setting and standard input from /dev/null.
struct Options {
  bool pipe_out = false, pipe_err = false;
  bool own_group = false;  // so that a stop signal stops it wherever the tests run
  // Real-time priority where we may give it, so that the rest of the suite running beside it
  // does not stand between an event's moment and its write: the program's own timing is measured.
  bool real_time = false;
  uid_t as = 0;  // another user (and group of the same number), or 0 for ourselves
};
pulsetest::Spawned start(const std::string& message, const std::string& setting, Options o = {}) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((o.pipe_out && pipe2(out, O_CLOEXEC) != 0) || (o.pipe_err && pipe2(err, O_CLOEXEC) != 0)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (o.own_group) setpgid(0, 0);
    if (o.real_time) speakertest::take_real_time_priority();
    if (o.as != 0 && (setgroups(0, nullptr) != 0 || setgid(o.as) != 0 || setuid(o.as) != 0)) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(o.pipe_out ? out[1] : null, 1);
    dup2(o.pipe_err ? err[1] : null, 2);
    setenv("ZINGTAP_SOUND", setting.c_str(), 1);
    execl(ZINGTAP_BINARY, ZINGTAP_BINARY, message.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pulsetest::Spawned c;
  c.pid = pid;
  if (o.pipe_out) {
    close(out[1]);
    c.out = out[0];
  }
  if (o.pipe_err) {
    close(err[1]);
    c.err = err[0];
  }
  return c;
}

// One run of a message against its schedule: what arrived too early or too late, in words. The
// values, their order and the echo's bytes are checked as they come.
std::vector<std::string> late_or_early(const std::string& message, const speakertest::Schedule& schedule) {
  Scratch scratch;
  speakertest::FifoRecorder fifo(scratch.dir, {}, true);
  if (!fifo.ready()) return {"no FIFO"};
  pulsetest::Spawned c = start(message, "speaker:" + fifo.path(),
                               {.pipe_out = true, .pipe_err = true, .real_time = true});
  OutputReader out(c.out, true);
  const std::string err = pulsetest::read_all(c.err);
  EXPECT_EQ(describe(pulsetest::wait_for(c.pid)), "exit 0");
  out.join();
  const std::vector<Arrival> got = fifo.finish();
  EXPECT_EQ(err, "");

  std::vector<int32_t> expected_values;
  for (const speakertest::ToneEvent& e : schedule.events) expected_values.push_back(e.hz);
  EXPECT_EQ(values(got), expected_values);
  for (const Arrival& a : got) {
    EXPECT_EQ(a.event.type, EV_SND);
    EXPECT_EQ(a.event.code, SND_TONE);
  }
  EXPECT_EQ(out.echo(), schedule_echo(schedule));
  if (got.size() != schedule.events.size() || out.echo() != schedule_echo(schedule)) return {"wrong events or echo"};

  // The program releases nothing before its moment, so the event that arrived least late marks
  // where its schedule began.
  int64_t origin = INT64_MAX;
  for (size_t i = 0; i < got.size(); ++i)
    origin = std::min(origin, static_cast<int64_t>(got[i].ns) - speakertest::clocks_ns(schedule.events[i].clocks));
  std::vector<std::string> problems;
  auto check = [&](const std::string& what, uint64_t at, uint64_t due) {
    const int64_t error = static_cast<int64_t>(at) - origin - speakertest::clocks_ns(due);
    if (std::abs(error) > kToleranceNs)
      problems.push_back(what + " " + std::to_string(error / 1000) + " us off");
  };
  for (size_t i = 0; i < got.size(); ++i) check("event " + std::to_string(i), got[i].ns, schedule.events[i].clocks);
  // The echo keeps step with the events. Redirected, each byte is written when the program
  // writes it, which runs less than 100 ms ahead of what is heard: never after its tone, never
  // more than that before it.
  size_t k = 0;
  for (auto& [at, byte] : out.bytes) {
    if (byte == '\r' || byte == '\n') continue;
    const int64_t lead = static_cast<int64_t>(origin) + speakertest::clocks_ns(schedule.echo[k].first) -
                         static_cast<int64_t>(at);
    if (lead < -kToleranceNs || lead > kMaxEchoLeadNs)
      problems.push_back("echo byte " + std::to_string(k) + " " + std::to_string(lead / 1000) + " us ahead");
    ++k;
  }
  return problems;
}

// Real time on a machine that runs the rest of the suite beside it: a run that a stall of the
// machine put out of time is run again, up to three times; a fault of the program's timing shows
// in every run.
TEST(SoundSpeaker, EveryEventAndEveryEchoArriveOnTheExactSchedule) {
  const std::string message = "PARIS 73";
  const speakertest::Schedule schedule = speakertest::schedule_of(message);
  std::string report;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::vector<std::string> problems = late_or_early(message, schedule);
    if (problems.empty()) return;
    if (::testing::Test::HasFailure()) return;  // the events or the echo were wrong: no retry
    report += "run " + std::to_string(attempt) + ":";
    for (const std::string& p : problems) report += " " + p + ";";
    report += "\n";
  }
  ADD_FAILURE() << "out of time by more than 2 ms in every run:\n" << report;
}

// A long tone is sounding when the signal comes: its end is not waited for. Every signal that
// ends the process: those acted on in the normal flow and the faults, sent here by kill.
TEST(SoundSpeaker, EverySignalThatEndsTheProcessLeavesTheToneOffAtOnce) {
  struct rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT and the faults would leave one
  for (const signaltest::EndingSignal& e : signaltest::ending_signals()) {
    const int sig = e.number;
    SCOPED_TRACE(signaltest::signal_name(sig));
    Scratch scratch;
    std::atomic<pid_t> pid{-1};
    std::atomic<uint64_t> sent_at{0};
    speakertest::FifoRecorder fifo(scratch.dir, [&](const Arrival& a) {
      if (a.event.value != 0 && sent_at == 0 && pid > 0) {
        sent_at = speakertest::now_ns();
        kill(pid, sig);
      }
    });
    ASSERT_TRUE(fifo.ready());
    pulsetest::Spawned c = start("TTT", "speaker:" + fifo.path());
    pid = c.pid;
    const int status = pulsetest::wait_for(c.pid);
    const std::vector<Arrival> got = fifo.finish();
    bool by_the_signal = true;
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer takes these faults over and ends the process with its own report.
    by_the_signal = !(e.fault && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE));
#endif
    if (by_the_signal) {
      EXPECT_EQ(describe(status), std::string("killed by ") + strsignal(sig));
    }
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the signal did not end it";
    ASSERT_EQ(values(got), (std::vector<int32_t>{900, 0}));
    // A dash lasts 170 ms; the off came with the signal, not at the dash's end. Where the
    // sanitizer took the fault over, the time is its report's, not ours.
    if (by_the_signal) {
      EXPECT_LT(got[1].ns - sent_at, 50000000u);
    }
  }
}

TEST(SoundSpeaker, CtrlZSilencesTheToneWhileStoppedAndContinueGivesItBack) {
  Scratch scratch;
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> stopped{false};
  speakertest::FifoRecorder fifo(scratch.dir, [&](const Arrival& a) {
    if (a.event.value != 0 && !stopped && pid > 0) {
      stopped = true;
      kill(pid, SIGTSTP);
    }
  });
  ASSERT_TRUE(fifo.ready());
  pulsetest::Spawned c = start("TT", "speaker:" + fifo.path(), {.own_group = true});
  pid = c.pid;
  const int status = bounded::wait_stop(c.pid, "the program sent SIGTSTP", std::chrono::seconds(10));
  ASSERT_EQ(describe(status), "stopped");
  usleep(300000);
  // Stopped: the tone went off, and nothing more came.
  EXPECT_EQ(values(fifo.so_far()), (std::vector<int32_t>{900, 0}));
  const uint64_t continued = speakertest::now_ns();
  kill(c.pid, SIGCONT);
  EXPECT_EQ(describe(pulsetest::wait_for(c.pid)), "exit 0");
  const std::vector<Arrival> got = fifo.finish();
  // The dash that was cut goes on, then the second one; the speaker is off at the end.
  ASSERT_EQ(values(got), (std::vector<int32_t>{900, 0, 900, 0, 900, 0}));
  EXPECT_LT(got[2].ns - continued, 50000000u) << "the tone that was due came back late";
}

// The standard output pipe is closed while a tone sounds: the next echo byte fails, which ends
// the program through its run-time error path.
TEST(SoundSpeaker, ARunTimeErrorPartWayLeavesTheToneOff) {
  Scratch scratch;
  std::atomic<int> out_fd{-1};
  speakertest::FifoRecorder fifo(scratch.dir, [&](const Arrival& a) {
    if (a.event.value != 0 && out_fd >= 0) close(out_fd.exchange(-1));
  });
  ASSERT_TRUE(fifo.ready());
  pulsetest::Spawned c = start("TTTTTT", "speaker:" + fifo.path(), {.pipe_out = true});
  out_fd = c.out;
  EXPECT_EQ(describe(pulsetest::wait_for(c.pid)), "exit 0");
  const std::vector<Arrival> got = fifo.finish();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().event.value, 0);
  EXPECT_LT(got.size(), 12u) << "the message did not stop at the error";
}

TEST(SoundSpeaker, AReaderThatGoesAwayIsOneLineAndTheMessageGoesOnWithoutSound) {
  Scratch scratch;
  speakertest::FifoRecorder* recorder = nullptr;
  std::atomic<bool> closed{false};
  std::thread closer;
  speakertest::FifoRecorder fifo(scratch.dir, [&](const Arrival& a) {
    // Not from the reading thread itself, which close_reader joins.
    if (a.event.value != 0 && !closed.exchange(true)) closer = std::thread([&] { recorder->close_reader(); });
  });
  recorder = &fifo;
  ASSERT_TRUE(fifo.ready());
  pulsetest::Spawned c = start("EEE", "speaker:" + fifo.path(), {.pipe_out = true, .pipe_err = true});
  OutputReader out(c.out);
  const std::string err = pulsetest::read_all(c.err);
  EXPECT_EQ(describe(pulsetest::wait_for(c.pid)), "exit 0");
  out.join();
  if (closer.joinable()) closer.join();
  EXPECT_EQ(err, "zingtap: nobody reads " + fifo.path() + " any more; sending the rest without sound\n");
  EXPECT_EQ(out.echo(), schedule_echo(speakertest::schedule_of("EEE")));
}

bool machine_has_a_pc_speaker() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/input", ec)) {
    std::ifstream in(e.path() / "device/capabilities/snd");
    unsigned long bits = 0;
    if (in >> std::hex >> bits && (bits >> SND_TONE) & 1) return true;
  }
  return false;
}

TEST(SoundSpeaker, NoSpeakerOrABadPathIsOneLineAndTheWholeMessageGoesOnWithoutSound) {
  Scratch scratch;
  chmod(scratch.dir.c_str(), 0755);
  fs::create_directory(scratch.dir + "/dir");
  ASSERT_EQ(mkfifo((scratch.dir + "/unread").c_str(), 0600), 0);
  const std::string expected_echo = schedule_echo(speakertest::schedule_of("EE"));
  struct Case {
    std::string setting, line;
    uid_t as = 0;
  };
  std::vector<Case> cases = {
      {"speaker:" + scratch.dir + "/no/such", "cannot open " + scratch.dir + "/no/such: No such file or directory; sending without sound"},
      {"speaker:/dev/null", "/dev/null is not a PC speaker (it takes no tones); sending without sound"},
      {"speaker:" + scratch.dir + "/dir", "cannot open " + scratch.dir + "/dir: Is a directory; sending without sound"},
      {"speaker:" + scratch.dir + "/unread", "nobody is reading " + scratch.dir + "/unread; sending without sound"},
  };
  if (!machine_has_a_pc_speaker())
    cases.push_back({"speaker", "no PC speaker found: is the pcspkr module loaded?"});
  // A device node the user may not write: the remedy is named, nothing is run to fix it.
  const std::string node = scratch.dir + "/event9";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({"speaker:" + node,
                     "no permission on " + node + ": let a udev rule give the PC speaker to your group (see the README), or join the input group; sending without sound",
                     65534});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    pulsetest::Spawned child = start("EE", c.setting, {.pipe_out = true, .pipe_err = true, .as = c.as});
    const auto [out, err, status] = pulsetest::finish(child);
    EXPECT_EQ(describe(status), "exit 0");
    EXPECT_EQ(err, "zingtap: " + c.line + "\n");
    std::string echo;
    for (char ch : out)
      if (ch != '\r' && ch != '\n') echo += ch;
    EXPECT_EQ(echo, expected_echo);
  }
}

}  // namespace
