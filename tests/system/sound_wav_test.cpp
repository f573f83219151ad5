// The built program writing its sound to WAV files, checked sample by sample against the
// schedule the same message makes on the virtual PC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/render/step_buffer.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/pulse_server.h"
#include "tests/support/virtual_pc.h"
#include "tests/support/wav_analysis.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kRate = 48000;

struct Schedule {
  std::vector<wavan::Span> spans;  // clocks
  uint64_t end_clocks = 0;
};

Schedule schedule_of(const std::string& message) {
  testpc::VirtualPc vpc(testpc::with_tail(message));
  vpc.run();
  Schedule s;
  s.end_clocks = vpc.machine->now_clocks;
  s.spans = wavan::audible_spans(vpc.speaker.timeline.segments(), s.end_clocks + 1, kRate);
  return s;
}

using Outcome = bounded::Finished;

Outcome run_zingtap(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{ZINGTAP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  pulsetest::Spawned c = pulsetest::spawn(argv, env, true, true);
  return pulsetest::finish(c);
}

class SoundWav : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ztwav.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SoundWav, EveryToneLandsOnItsSampleWithItsPitchAndSilenceBetween) {
  const std::string message = "CQ CQ DE TEST 73";
  const std::string path = dir_ + "/cq.wav";
  Outcome o = run_zingtap({"CQ", "CQ", "DE", "TEST", "73"}, {"ZINGTAP_SOUND=wav:" + path});
  ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
  EXPECT_EQ(o.err, "");

  wavan::Audio a = wavan::read_wav(path);
  ASSERT_EQ(a.rate, kRate);
  Schedule s = schedule_of(message);
  ASSERT_FALSE(s.spans.empty());
  // The whole run is in the file, up to the program's end and the last step's settling.
  EXPECT_EQ(a.samples.size(), (s.end_clocks + 1) * kRate / pc::kClocksPerSecond +
                                  host::sound::StepBuffer::kHalf + 1);

  auto runs = wavan::sound_runs(a.samples, 8192, 100);
  ASSERT_EQ(runs.size(), s.spans.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i));
    EXPECT_NEAR(static_cast<double>(runs[i].begin),
                static_cast<double>(wavan::sample_ceil(s.spans[i].begin, kRate)), 1.0);
    EXPECT_NEAR(static_cast<double>(runs[i].end),
                static_cast<double>(wavan::sample_ceil(s.spans[i].end, kRate)), 1.0);
    EXPECT_NEAR(wavan::frequency_hz(a.samples, runs[i].begin + 200, runs[i].end - 200, kRate),
                1193180.0 / 1325, 0.05);
    if (i + 1 < runs.size()) {
      // Between tones the 66 kHz carrier: digital silence once the last step has settled.
      for (size_t k = runs[i].end + 60; k + 60 < runs[i + 1].begin; ++k)
        ASSERT_EQ(a.samples[k], 0) << "sample " << k;
    }
  }
}

TEST_F(SoundWav, APipeOrFifoGetsTheSameSoundAsAFile) {
  const std::string file = dir_ + "/file.wav", fifo = dir_ + "/fifo";
  ASSERT_EQ(run_zingtap({"EEE"}, {"ZINGTAP_SOUND=wav:" + file}).status, 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string streamed;
  // Opened without waiting for a writer, which a program that never writes would never end.
  std::thread reader([&] {
    streamed = bounded::read_to_end(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                                    "the sound through the FIFO");
  });
  Outcome o = run_zingtap({"EEE"}, {"ZINGTAP_SOUND=wav:" + fifo});
  reader.join();
  EXPECT_EQ(o.status, 0) << o.err;
  std::ofstream(dir_ + "/streamed.wav", std::ios::binary) << streamed;
  EXPECT_EQ(wavan::read_wav(dir_ + "/streamed.wav").samples, wavan::read_wav(file).samples);

  // The file's header tells its sizes; the stream's says "to the end", as it cannot know them.
  auto le32 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  };
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(written.size(), 44u);
  EXPECT_EQ(written.substr(0, 4) + written.substr(8, 8) + written.substr(36, 4), "RIFFWAVEfmt data");
  EXPECT_EQ(le32(written, 4), written.size() - 8);
  EXPECT_EQ(le32(written, 40), written.size() - 44);
  EXPECT_EQ(streamed.substr(44), written.substr(44));
  EXPECT_EQ(le32(streamed, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(streamed, 40), 0xFFFFFFFFu);
}

TEST_F(SoundWav, TheFileIsOpenedAsARedirectWould) {
  const std::string path = dir_ + "/old.wav";
  std::ofstream(path) << std::string(1 << 20, 'x');  // longer than what replaces it
  mode_t old = umask(027);
  Outcome o = run_zingtap({"E"}, {"ZINGTAP_SOUND=wav:" + path});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_LT(fs::file_size(path), 1u << 20);  // truncated, not overwritten in place
  const auto first = wavan::read_wav(path).samples;
  EXPECT_FALSE(first.empty());
  fs::remove(path);
  o = run_zingtap({"E"}, {"ZINGTAP_SOUND=wav:" + path});
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the umask, as a shell creates it
  EXPECT_EQ(wavan::read_wav(path).samples, first);
}

// A mistaken setting is said once, naming what is accepted, and nothing is sent: a silent
// minute of Morse would only look like broken sound.
TEST_F(SoundWav, MistakesAreOneLineOnStandardErrorAndNothingIsSent) {
  struct Case {
    std::string setting, says;
  } cases[] = {
      {"ZINGTAP_SOUND=wave:x.wav", "use auto, pulse, alsa, speaker, wav:FILE or none"},
      {"ZINGTAP_SOUND=wav:", "needs a file name"},
      {"ZINGTAP_SOUND=wav:" + dir_ + "/no/such/dir/x.wav", "No such file or directory"},
      // A control byte in the name is shown, not acted on by the terminal.
      {"ZINGTAP_SOUND=wav:" + dir_ + "/no/\x1b[2J/x.wav", dir_ + "/no/?[2J/x.wav: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Outcome o = run_zingtap({"PARIS"}, {c.setting});
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// A file that cannot take the whole sound (here, a size limit the system enforces) is said once,
// with the reason; the message still goes out in full and the file keeps what it got.
TEST_F(SoundWav, AFileThatFillsUpPartWayIsSaidOnce) {
  const std::string path = dir_ + "/limited.wav";
  pulsetest::Spawned c = pulsetest::spawn(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" PARIS PARIS", ZINGTAP_BINARY},
      {"ZINGTAP_SOUND=wav:" + path}, true, true);
  Outcome o = pulsetest::finish(c);
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
  EXPECT_EQ(o.err, "zingtap: cannot write " + path +
                       ": File too large; it does not hold the whole message\n");
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '-'), 8);  // the whole echo all the same
  // Up to the limit (64 blocks of 512 or 1024 bytes, as the shell counts them), and readable:
  // its header says "to the end".
  EXPECT_LE(fs::file_size(path), 64u * 1024);
  EXPECT_GT(wavan::read_wav(path).samples.size(), 10000u);
}

// Waits up to ms for the child to end or stop; false if it did neither.
bool changes_within(pid_t pid, int ms, int& status) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A FIFO that nobody reads yet is waited for, as a shell redirect waits; while it waits, a signal
// that ends the program ends it, at once.
TEST_F(SoundWav, AFifoWithoutAReaderIsWaitedForWithSignalsHeard) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    pulsetest::Spawned c =
        pulsetest::spawn({ZINGTAP_BINARY, "E"}, {"ZINGTAP_SOUND=wav:" + fifo}, false, false,
                         false, true);
    int status = 0;
    EXPECT_FALSE(changes_within(c.pid, 200, status));  // waiting for its reader
    kill(c.pid, sig);
    const bool ended = changes_within(c.pid, 1000, status);
    if (!ended) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "held the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  }

  // Stopped while it waits, continued, and then read: the whole sound arrives.
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, "EEE"}, {"ZINGTAP_SOUND=wav:" + fifo},
                                          false, false, false, true);
  int status = 0;
  EXPECT_FALSE(changes_within(c.pid, 200, status));
  kill(c.pid, SIGTSTP);
  ASSERT_TRUE(changes_within(c.pid, 1000, status));
  EXPECT_TRUE(WIFSTOPPED(status)) << status;
  kill(c.pid, SIGCONT);
  std::string streamed;
  // Opened without waiting for a writer, as above.
  std::thread reader([&] {
    streamed = bounded::read_to_end(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                                    "the sound through the FIFO", std::chrono::seconds(10));
  });
  const bool ended = changes_within(c.pid, 3000, status);
  if (!ended) {
    kill(c.pid, SIGKILL);
    bounded::wait_exit(c.pid, "the program killed");
  }
  reader.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string file = dir_ + "/file.wav";
  ASSERT_EQ(run_zingtap({"EEE"}, {"ZINGTAP_SOUND=wav:" + file}).status, 0);
  std::ofstream(dir_ + "/streamed.wav", std::ios::binary) << streamed;
  EXPECT_EQ(wavan::read_wav(dir_ + "/streamed.wav").samples, wavan::read_wav(file).samples);
}

}  // namespace
