// Finding and opening the PC speaker, and the records it is sent. No input device is on these
// machines: discovery is driven by a fake probe over a folder of stand-in nodes; opening and
// writing are tested for real on the character devices, FIFOs and files that are here.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/speaker/pc_speaker_device.h"
#include "host/time/os_time.h"
#include "tests/support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;
using host::sound::InputNodeProbe;
using host::sound::InputPlaces;
using host::sound::PcSpeakerDevice;
using host::sound::ToneSent;

// The writer's clock and waits: each wait gives what on_wait says (the default: the deadline).
struct FakeTime : host::sound::OsTime {
  uint64_t now = 0;
  int waits = 0;
  std::function<int(int fd, short events)> on_wait;
  uint64_t now_ns() override { return now; }
  int wait(int fd, short events, uint64_t) override {
    if (++waits > 1000) throw std::runtime_error("the writer waited more than 1000 times");
    return on_wait ? on_wait(fd, events) : 0;
  }
  int wait_unacted(pollfd*, nfds_t, uint64_t) override { return 0; }
  void check() override {}
};

// A temporary folder of the test's own, removed with all it holds when the object goes, so files
// must be examined while it is in scope.
struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zspkXXXXXX";
    dir = mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(dir); }
  // Gives a string rather than a path, and since / binds tighter than +, the expected messages can
  // be written as "cannot open " + s / "dir" without parentheses.
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// Reads whole records only: a partial one at the end fails the read and is dropped without a word.
// Tests that care about torn records therefore check the file's size too.
std::vector<input_event> records_in(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<input_event> out;
  input_event e{};
  while (in.read(reinterpret_cast<char*>(&e), sizeof e)) out.push_back(e);
  return out;
}

// A folder of input nodes with what each would say when asked; the probe opens nothing real.
struct FakeInput {
  Scratch scratch;
  InputPlaces places;
  std::map<std::string, InputNodeProbe> nodes;  // by name in the folder
  std::vector<std::string> asked;
  int next_fd = 100;

  FakeInput() {
    places.dir = scratch / "input";
    places.by_path = scratch / "input/by-path/platform-pcspkr-event-spkr";
    fs::create_directories(places.dir + "/by-path");
  }
  // error: the open's errno; tone: the node takes tones.
  void node(const std::string& name, int error, bool tone) {
    // The driver's node lives only in the map, under the key "by-path"; the other nodes also get a
    // real file, so that a listing of the folder finds them.
    if (name != "by-path") std::ofstream(places.dir + "/" + name).put('x');
    InputNodeProbe p;
    p.error = error;
    p.tone = tone;
    // A node can carry an error and still take tones, which stands for a speaker recognised by its
    // capabilities that may not be opened. Only a node that opens and takes tones gets a
    // descriptor, and each gets a different number, so the test can tell which node was taken.
    if (!error && tone) p.fd = next_fd++;
    nodes[name] = p;
  }
  // The returned function keeps a pointer to this object, which must outlive it.
  host::sound::InputProbe probe() {
    return [this](const std::string& path) {
      asked.push_back(fs::path(path).filename().string());
      // The driver's path ends in a long file name, so it is mapped to its short key first; other
      // paths are looked up by file name. A path that was never added answers ENOENT, like a node
      // that is not there.
      auto it = nodes.find(path == places.by_path ? "by-path" : fs::path(path).filename().string());
      InputNodeProbe none;
      none.error = ENOENT;
      return it == nodes.end() ? none : it->second;
    };
  }
};

// Number order differs from text order, in which "event10" comes before "event2". Nodes not named
// event, such as mouse0, are not taken even if they take tones. A driver's node that exists but is
// refused ends the search, while a refused event node is only remembered and reported if no later
// one can be opened.
TEST(PcSpeakerDiscovery, TheDriversOwnNodeFirstThenEventNodesInNumberOrder) {
  struct Case {
    const char* what;
    std::vector<std::tuple<const char*, int, bool>> nodes;  // name, errno of the open, takes tones
    std::string found;   // the node taken, or empty
    std::string why;     // the line when none is
  } cases[] = {
      {"the driver's node is taken without looking further",
       {{"by-path", 0, true}, {"event0", 0, true}}, "by-path", ""},
      {"without it, the first node that takes tones, event2 before event10",
       {{"event10", 0, true}, {"event2", 0, true}, {"event1", 0, false}, {"mouse0", 0, true}},
       "event2", ""},
      {"a node without tones is passed over", {{"event0", 0, false}, {"event1", 0, true}}, "event1", ""},
      {"the driver's node that may not be opened is named, with the remedy",
       {{"by-path", EACCES, true}, {"event0", 0, true}}, "",
       "no permission on BYPATH: let a udev rule give the PC speaker to your group (see the "
       "README), or join the input group; sending without sound"},
      {"a speaker found by its capabilities that may not be opened is named",
       {{"event0", EACCES, false}, {"event1", EACCES, true}, {"event2", 0, false}}, "",
       "no permission on DIR/event1: let a udev rule give the PC speaker to your group (see the "
       "README), or join the input group; sending without sound"},
      {"one that may be opened is taken over one that may not",
       {{"event1", EACCES, true}, {"event4", 0, true}}, "event4", ""},
      {"nodes that cannot be opened and take no tones are no speaker",
       {{"event0", EACCES, false}, {"event1", ENODEV, false}}, "",
       "no PC speaker found: is the pcspkr module loaded?"},
      {"no input nodes at all", {}, "", "no PC speaker found: is the pcspkr module loaded?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new folder, so nodes of an earlier case cannot be found by a later one.
    FakeInput input;
    for (auto& [name, error, tone] : c.nodes) input.node(name, error, tone);
    PcSpeakerDevice device;
    std::string why;
    const bool found = host::sound::find_pc_speaker(device, why, input.places, input.probe());
    ASSERT_EQ(found, !c.found.empty()) << why;
    if (found) {
      EXPECT_EQ(device.path, c.found == "by-path" ? input.places.by_path : input.places.dir + "/" + c.found);
      EXPECT_EQ(device.fd, input.nodes[c.found].fd);
      EXPECT_EQ(device.kind, PcSpeakerDevice::Kind::input);
      // The message is compared only when no speaker was found.
      continue;
    }
    // The folder's name differs on each run, so the table writes BYPATH and DIR where the real
    // paths are filled in here.
    std::string expected = c.why;
    if (auto at = expected.find("BYPATH"); at != std::string::npos)
      expected.replace(at, 6, input.places.by_path);
    if (auto at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, input.places.dir);
    EXPECT_EQ(why, expected);
  }
}

// Both paths can be opened, so it is the question about tones that must rule them out, and the
// probe must then close what it opened. A missing path is told apart by its errno.
TEST(PcSpeakerDiscovery, TheRealProbeTellsNoToneOfWhatIsNotAnInputDevice) {
  Scratch s;
  std::ofstream(s / "file").put('x');
  for (const std::string& path : {std::string("/dev/null"), s / "file"}) {
    const InputNodeProbe p = host::sound::probe_input_node(path);
    EXPECT_FALSE(p.tone) << path;
    EXPECT_EQ(p.fd, -1) << path << ": left open";
  }
  EXPECT_EQ(host::sound::probe_input_node(s / "missing").error, ENOENT);
}

// A missing name under /dev is an error, whereas elsewhere a missing file is created, as the next
// test shows. Only the file itself is made, never its parent folders, hence the failure for
// no/such/dir.
TEST(PcSpeakerOpen, PathsThatAreNoSpeakerSayWhyInOneLine) {
  Scratch s;
  fs::create_directory(s / "dir");
  // Nobody opens this FIFO for reading. A blocking open for writing would hang the test here; a
  // nonblocking one fails at once with ENXIO.
  ASSERT_EQ(mkfifo((s / "unread").c_str(), 0600), 0);
  struct Case {
    std::string path, why;
  } cases[] = {
      {"/dev/null", "/dev/null is not a PC speaker (it takes no tones); sending without sound"},
      {"/dev/input/no-such-event", "cannot open /dev/input/no-such-event: No such file or directory; sending without sound"},
      {s / "dir", "cannot open " + s / "dir" + ": Is a directory; sending without sound"},
      {s / "no/such/dir", "cannot open " + s / "no/such/dir" + ": No such file or directory; sending without sound"},
      {s / "unread", "nobody is reading " + s / "unread" + "; sending without sound"},
  };
  for (const Case& c : cases) {
    PcSpeakerDevice device;
    std::string why;
    EXPECT_FALSE(host::sound::open_pc_speaker(c.path, device, why)) << c.path;
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(device.is_open());
  }
  EXPECT_FALSE(fs::exists("/dev/input/no-such-event")) << "a node under /dev was made as a file";
}

TEST(PcSpeakerOpen, AFileIsMadeOrEmptiedAndReceivesOneWholeRecordPerTone) {
  Scratch s;
  std::ofstream(s / "old") << "what was there before";
  for (const std::string& path : {s / "new", s / "old"}) {
    SCOPED_TRACE(path);
    PcSpeakerDevice device;
    std::string why;
    ASSERT_TRUE(host::sound::open_pc_speaker(path, device, why)) << why;
    EXPECT_EQ(device.kind, PcSpeakerDevice::Kind::file);
    FakeTime time;
    const uint64_t stamps[] = {5'000'000'999, 5'000'001'000, 7'123'456'789};
    const int32_t expected[] = {900, 0, 32766};
    for (size_t i = 0; i < 3; ++i) {
      time.now = stamps[i];
      ASSERT_EQ(host::sound::send_tone(device, expected[i], true, why, time), ToneSent::sent) << why;
    }
    host::sound::close_pc_speaker(device);
    const std::vector<input_event> got = records_in(path);
    EXPECT_EQ(fs::file_size(path), 3 * sizeof(input_event));
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, EV_SND);
      EXPECT_EQ(got[i].code, SND_TONE);
      EXPECT_EQ(got[i].value, expected[i]);
      // Stamped with the clock's time at which it was sent, to the microsecond below it.
      EXPECT_EQ(got[i].input_event_sec, static_cast<time_t>(stamps[i] / 1'000'000'000));
      EXPECT_EQ(got[i].input_event_usec, static_cast<suseconds_t>(stamps[i] % 1'000'000'000 / 1000));
    }
    EXPECT_EQ(time.waits, 0);
  }
}

// A FIFO whose reader is slow is waited for through the clock's wait, until it takes the record.
// A signal ends that wait: nothing is sent, and the device stays open for the keeper to send
// again once it has acted on the signal.
TEST(PcSpeakerWrite, AFullFifoIsWaitedForThroughTheClockAndASignalEndsTheWait) {
  Scratch s;
  const std::string fifo = s / "f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  PcSpeakerDevice device;
  std::string why;
  ASSERT_TRUE(host::sound::open_pc_speaker(fifo, device, why)) << why;
  FakeTime time;
  size_t records = 0;
  while (host::sound::send_tone(device, 900, false, why, time) == ToneSent::sent) ++records;
  ASSERT_FALSE(device.is_open()) << "a full FIFO on a way out fails at once";
  ASSERT_GT(records, 0u);
  EXPECT_EQ(time.waits, 0);
  close(reader);

  for (const bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "a signal ends the wait" : "the reader takes what waits");
    const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(r, 0);
    ASSERT_TRUE(host::sound::open_pc_speaker(fifo, device, why)) << why;
    for (size_t i = 0; i < records; ++i)
      ASSERT_EQ(host::sound::send_tone(device, 900, false, why, time), ToneSent::sent);
    time.waits = 0;
    size_t drained = 0;
    time.on_wait = [&](int fd, short events) {
      EXPECT_EQ(fd, device.fd);
      EXPECT_EQ(events, POLLOUT);
      if (signal) return host::sound::kInterrupted;
      for (input_event e{}; read(r, &e, sizeof e) == static_cast<ssize_t>(sizeof e);) ++drained;
      return static_cast<int>(POLLOUT);
    };
    time.now = 9'000'000'000;
    EXPECT_EQ(host::sound::send_tone(device, 0, true, why, time),
              signal ? ToneSent::interrupted : ToneSent::sent);
    EXPECT_EQ(time.waits, 1);
    EXPECT_TRUE(device.is_open());
    // What is left in the FIFO: the tone off alone once the reader took what waited, the 900 Hz
    // records alone when a signal came first.
    std::vector<int32_t> values;
    for (input_event e{}; read(r, &e, sizeof e) == static_cast<ssize_t>(sizeof e);) values.push_back(e.value);
    if (signal) {
      EXPECT_EQ(values, std::vector<int32_t>(records, 900));
    } else {
      EXPECT_EQ(drained, records);
      EXPECT_EQ(values, std::vector<int32_t>{0});
    }
    host::sound::close_pc_speaker(device);
    close(r);
    time.on_wait = nullptr;
  }
}

TEST(PcSpeakerOpen, NeverTakesTheStandardDescriptors) {
  Scratch s;
  // With standard input closed, the system would hand out descriptor 0 next.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  // The lowest free number goes to the next open, so from here on a plain open would return 0.
  close(0);
  PcSpeakerDevice device;
  std::string why;
  const bool opened = host::sound::open_pc_speaker(s / "rec", device, why);
  // Both results are taken before the device is closed and standard input is put back, since
  // either step would change what they show.
  const int fd = device.fd;
  // F_GETFD fails only on a descriptor that is not open, so a failure means that 0 was not left in
  // use.
  const bool zero_free = fcntl(0, F_GETFD) < 0;
  if (opened) host::sound::close_pc_speaker(device);
  // Standard input comes back before the first ASSERT after it was closed, because a failing
  // ASSERT returns at once and would leave the later tests without it.
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(opened) << why;
  EXPECT_GT(fd, 2);
  EXPECT_TRUE(zero_free) << "descriptor 0 was left open";
}

TEST(PcSpeakerWrite, AFifoWhoseReaderLeftOrStallsFailsOnceAndIsClosed) {
  Scratch s;
  const std::string fifo = s / "f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct IgnorePipe {  // as the program does while it runs
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { signal(SIGPIPE, was); }
  } ignore_pipe;
  for (bool reader_left : {true, false}) {
    SCOPED_TRACE(reader_left ? "reader gone" : "reader stalled, on a way out");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    PcSpeakerDevice device;
    std::string why;
    ASSERT_TRUE(host::sound::open_pc_speaker(fifo, device, why)) << why;
    EXPECT_EQ(device.kind, PcSpeakerDevice::Kind::fifo);
    ASSERT_EQ(host::sound::send_tone(device, 900, true, why), ToneSent::sent);
    if (reader_left) {
      close(reader);
      EXPECT_EQ(host::sound::send_tone(device, 0, true, why), ToneSent::failed);  // SIGPIPE is ignored here
      EXPECT_EQ(why, "nobody reads " + fifo + " any more; sending the rest without sound");
    } else {
      // Fill the pipe; a way out must not wait on it.
      bool failed = false;
      for (int i = 0; i < 100000 && !failed; ++i) failed = host::sound::send_tone(device, 900, false, why) == ToneSent::failed;
      close(reader);
      EXPECT_TRUE(failed);
      EXPECT_NE(why.find("cannot write to " + fifo), std::string::npos) << why;
    }
    EXPECT_FALSE(device.is_open());
  }
}

TEST(PcSpeakerWrite, AFileThatCannotGrowKeepsWholeRecords) {
  Scratch s;
  const std::string path = s / "rec";
  // In a child: the size limit is the process's own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{30, 30};  // one record and a part of the next
    setrlimit(RLIMIT_FSIZE, &limit);
    PcSpeakerDevice device;
    std::string why;
    if (!host::sound::open_pc_speaker(path, device, why)) _exit(2);
    if (host::sound::send_tone(device, 900, true, why) != ToneSent::sent) _exit(3);
    if (host::sound::send_tone(device, 0, true, why) != ToneSent::failed) _exit(4);
    _exit(why.find("File too large; sending the rest without sound") != std::string::npos ? 0 : 5);
  }
  const int status = bounded::wait_exit(pid, "the child writing to a file that cannot grow",
                                        std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(path), sizeof(input_event));
  ASSERT_EQ(records_in(path).size(), 1u);
  EXPECT_EQ(records_in(path)[0].value, 900);
}

// Nothing is opened here: the line is built from the device's kind, its path and the errno. ENODEV
// on an input node and EPIPE on a FIFO have their own wording, while EIO shows the general form
// with the system's error text.
TEST(PcSpeakerWrite, TheLineForEachFailure) {
  PcSpeakerDevice input;
  input.path = "/dev/input/event3";
  PcSpeakerDevice fifo;
  fifo.kind = PcSpeakerDevice::Kind::fifo;
  fifo.path = "/tmp/f";
  EXPECT_EQ(host::sound::write_failure(input, ENODEV),
            "the PC speaker went away (/dev/input/event3: No such device); sending the rest without sound");
  EXPECT_EQ(host::sound::write_failure(input, EIO),
            "cannot write to /dev/input/event3: Input/output error; sending the rest without sound");
  EXPECT_EQ(host::sound::write_failure(fifo, EPIPE), "nobody reads /tmp/f any more; sending the rest without sound");
}

}  // namespace
