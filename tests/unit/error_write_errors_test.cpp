// What a failed write(2) on standard output comes to: the host's classification, carried through
// the virtual PC's DOS and the program's handler to what the user finally reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/handles/write_errors.h"
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "tests/support/virtual_pc.h"

namespace {

using Kind = host::WriteErrorAction::Kind;

// These errors are classified alike for files and devices, so each is tried both ways. An
// interrupted write is to be tried again and a full pipe waited for; a full disk, quota, size
// limit or bad handle costs the byte and raises no run-time error.
TEST(WriteErrors, FailuresThatAreNoCriticalError) {
  struct Case {
    int err;
    Kind kind;
  } cases[] = {
      {EINTR, Kind::retry},      {EAGAIN, Kind::wait_writable}, {EWOULDBLOCK, Kind::wait_writable},
      {ENOSPC, Kind::lose_byte}, {EDQUOT, Kind::lose_byte},     {EFBIG, Kind::lose_byte},
      {EBADF, Kind::lose_byte},
  };
  for (const Case& c : cases) {
    for (bool device : {false, true}) {
      // EAGAIN and EWOULDBLOCK are one number on Linux, so both rows show the same name in a
      // trace.
      SCOPED_TRACE(std::string(strerrorname_np(c.err)) + (device ? " on a device" : " on a file"));
      host::WriteErrorAction a = host::classify_write_error(c.err, device);
      EXPECT_EQ(a.kind, c.kind);
      // The other two kinds ask for another try, so their result is not looked at.
      if (c.kind == Kind::lose_byte) {
        EXPECT_EQ(a.result.outcome, pc::WriteResult::Outcome::lost);
      }
    }
  }
}

// The run-time error the user reads for each critical failure, on DOS 6.22 as the host runs it.
std::string message_for(const pc::WriteResult& failure) {
  testpc::VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  // Only the echoed E fails; the report that follows has to get through to be read.
  vpc.handles.outcome = [&](uint8_t, size_t i) { return i == 0 ? failure : pc::WriteResult{}; };
  vpc.run_guest([] {
    testpc::take_critical_errors();
    console_start();
    print_text("E");
  });
  std::string out = vpc.handles.text();
  size_t end = out.find(" in module ");
  // Cuts out the message: in "\r\nDevice fault in module ..." the marker is found at 14, so 12
  // characters from index 2 remain. Output of another shape comes back whole, which lets a failed
  // comparison show what was really written.
  return out.size() > 2 && end != std::string::npos ? out.substr(2, end - 2) : out;
}

// In this table the device flag changes the text for ETIMEDOUT alone: it becomes a not-ready
// failure, which the handler reads as a disk's or a device's.
TEST(WriteErrors, CriticalFailuresReachTheUserAsTheseErrors) {
  struct Case {
    int err;
    bool device;
    const char* message;
  } cases[] = {
      {EPIPE, false, "Device fault"},        {EPIPE, true, "Device fault"},
      {ECONNRESET, false, "Device fault"},   {EROFS, false, "Permission denied"},
      {EACCES, false, "Permission denied"},  {EPERM, true, "Permission denied"},
      {ENXIO, true, "Device unavailable"},   {ENODEV, true, "Device unavailable"},
      {ETIMEDOUT, false, "Disk not ready"},  {ETIMEDOUT, true, "Device timeout"},
      {EIO, false, "Device I/O error"},      {EIO, true, "Device I/O error"},
      {EINVAL, true, "Device I/O error"},    {ESTALE, false, "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strerrorname_np(c.err)) + (c.device ? " on a device" : " on a file"));
    host::WriteErrorAction a = host::classify_write_error(c.err, c.device);
    // Stops here if the kind is wrong, since the result is passed on below as a critical failure.
    ASSERT_EQ(a.kind, Kind::critical);
    EXPECT_EQ(a.result.outcome, pc::WriteResult::Outcome::critical);
    EXPECT_EQ(a.result.disk, !c.device);
    EXPECT_EQ(message_for(a.result), c.message);
  }
}

}  // namespace
