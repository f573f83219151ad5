// Standard output as DOS sees it: device information, and bytes written one write(2) each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/handles/posix_handles.h"
#include "tests/support/bounded_wait.h"

namespace {

// Checks host::device_info_for_fd, host::write_byte_now and host::PosixHandles on real
// descriptors: a pseudo-terminal, device files, a temporary file and pipes. Pipe and Fd own their
// descriptors and close them when a test ends, also when an ASSERT leaves it early. A test that
// closes an end by hand must set it to -1, or the destructor would close that number a second
// time.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(DeviceInfo, TerminalIsTheConsoleOtherDevicesAreRedirectedFilesArePlain) {
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.fd, 0);
  ASSERT_EQ(grantpt(master.fd), 0);
  ASSERT_EQ(unlockpt(master.fd), 0);
  // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
  // becoming the test process's controlling terminal.
  Fd terminal(open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
  Fd null_device(open("/dev/null", O_WRONLY | O_CLOEXEC));
  Fd zero_device(open("/dev/zero", O_WRONLY | O_CLOEXEC));
  char name[] = "/tmp/zinfoXXXXXX";
  Fd file(mkstemp(name));
  // The open descriptor keeps the file alive without its name, so nothing stays in /tmp however
  // the test ends.
  unlink(name);
  Pipe pipe;
  struct Case {
    const char* what;
    int fd;
    uint16_t info;
  };
  // The console counts as not redirected only with bit 80h set and at least one of the two low
  // bits set. 80D3h has both; 8084h and 8080h have 80h but no low bit; 0002h lacks 80h.
  const Case cases[] = {
      {"terminal", terminal.fd, 0x80D3},
      {"/dev/null", null_device.fd, 0x8084},
      {"/dev/zero", zero_device.fd, 0x8080},
      {"file", file.fd, 0x0002},
      {"pipe", pipe.write_end, 0x0002},
      {"closed descriptor", 1000, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t info = host::device_info_for_fd(c.fd);
    EXPECT_EQ(info, c.info);
    // What the console service concludes from it.
    bool redirected = (info & 0x80) == 0 || (info & 0x03) == 0;
    EXPECT_EQ(redirected, std::string(c.what) != "terminal");
  }
}

TEST(WriteByte, WaitsWhileANonBlockingPipeIsFullAndLosesNothing) {
  Pipe pipe;
  // Without O_NONBLOCK the filling loop below would block on the full pipe instead of ending with
  // EAGAIN.
  ASSERT_EQ(fcntl(pipe.write_end, F_SETFL, O_NONBLOCK), 0);
  size_t filled = 0;
  char chunk[4096] = {};
  for (ssize_t n; (n = write(pipe.write_end, chunk, sizeof chunk)) > 0;) filled += static_cast<size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  std::string drained;
  std::thread reader([&] {
    // The delay gives the write below time to meet the pipe while it is still full.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drained = bounded::read_until(
        pipe.read_end, [&](const std::string& got) { return got.size() >= filled + 1; },
        "the byte written once the pipe had room", std::chrono::seconds(10));
  });
  // An empty result means the byte was written; a value is returned only for a failure.
  EXPECT_FALSE(host::write_byte_now(pipe.write_end, 'Z').has_value());
  // The reader thread fills drained, so it may be looked at only after the join.
  reader.join();
  ASSERT_EQ(drained.size(), filled + 1);
  // The filler is all zero bytes, so a Z in last place shows that the byte came through once and
  // in order.
  EXPECT_EQ(drained.back(), 'Z');
}

TEST(WriteByte, NoRoomLosesTheByteAndAReaderGoneIsACriticalError) {
  // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
  Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.fd, 0);
  auto lost = host::write_byte_now(full.fd, 'x');
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->outcome, pc::WriteResult::Outcome::lost);

  struct sigaction ignore{}, before{};
  // With SIGPIPE at its default, writing to a pipe without a reader would kill the test process;
  // ignored, the write fails with EPIPE instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  Pipe pipe;
  close(pipe.read_end);
  pipe.read_end = -1;
  auto broken = host::write_byte_now(pipe.write_end, 'x');
  // Restored ahead of the ASSERT, which would leave the test on failure and keep the signal
  // ignored for later tests.
  sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->outcome, pc::WriteResult::Outcome::critical);
}

// Each byte is written as the program writes it, and its outcome comes back with it: a failure is
// never held for a later byte, whatever that byte's moment.
TEST(PosixHandles, EachByteIsWrittenAtOnceAndItsOutcomeComesBackWithIt) {
  Pipe pipe;
  host::PosixHandles handles(pipe.write_end);
  for (char c : std::string("CQ\r\n"))
    EXPECT_EQ(handles.write_byte(1, static_cast<uint8_t>(c), 1000000).outcome,
              pc::WriteResult::Outcome::written);
  // The write end is still open, so no end of file will come; the read stops on the count of four
  // bytes.
  EXPECT_EQ(bounded::read_until(
                pipe.read_end, [](const std::string& got) { return got.size() >= 4; },
                "the bytes written", std::chrono::seconds(5)),
            "CQ\r\n");

  Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  host::PosixHandles to_full(full.fd);
  EXPECT_EQ(to_full.write_byte(1, 'x', 0).outcome, pc::WriteResult::Outcome::lost);
  // The second byte must report its own loss, just as the first did.
  EXPECT_EQ(to_full.write_byte(1, 'y', 0).outcome, pc::WriteResult::Outcome::lost);
  EXPECT_EQ(to_full.device_info(1), 0x8080);

  struct sigaction ignore{}, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  close(pipe.read_end);
  pipe.read_end = -1;
  // The same handles object wrote well before its reader went away, so the outcome follows the
  // state of the pipe at each write.
  EXPECT_EQ(handles.write_byte(1, 'a', 2000000).outcome, pc::WriteResult::Outcome::critical);
  EXPECT_EQ(handles.write_byte(1, 'b', 3000000).outcome, pc::WriteResult::Outcome::critical);
  sigaction(SIGPIPE, &before, nullptr);
  // Another handle than standard output takes nothing.
  EXPECT_EQ(handles.write_byte(2, 'c', 0).outcome, pc::WriteResult::Outcome::lost);
}

}  // namespace
