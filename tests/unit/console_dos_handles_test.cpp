/*
 * Checks DOS interrupt 21h as guest code meets it: writes to a handle, the critical error path,
 * device and break queries and the version. Handle 1 leads to the screen unless a test puts
 * kFileInfo in handles.info, and then the outcome callback decides what becomes of each byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "pc/guest.h"
#include "tests/support/virtual_pc.h"

namespace {

uint16_t write_handle(uint16_t handle, const std::string& bytes) {
  // The bytes are laid out at 2000:0000 for DS:DX; offset and count are 16 bits wide, so the text
  // must be shorter than 64 KB.
  for (size_t i = 0; i < bytes.size(); ++i)
    pc::pokeb(0x2000, static_cast<uint16_t>(i), static_cast<uint8_t>(bytes[i]));
  pc::Regs r;
  r.ax.x = 0x4000;
  r.bx.x = handle;
  r.cx.x = static_cast<uint16_t>(bytes.size());
  r.ds = 0x2000;
  r.dx.x = 0;
  pc::int86(0x21, r);
  return r.ax.x;
}

TEST(DosHandles, WriteToTheConsoleGoesThroughTheBiosTeletype) {
  pc::Config cfg;
  cfg.video.cursor_row = 2;
  testpc::VirtualPc vpc(cfg);
  uint16_t count = 0;
  vpc.run_guest([&] { count = write_handle(1, "dir\r\nok"); });
  EXPECT_EQ(count, 7);
  EXPECT_EQ(vpc.row_text(3).substr(0, 4), "dir ");
  EXPECT_EQ(vpc.row_text(4).substr(0, 3), "ok ");
  EXPECT_TRUE(vpc.handles.written.empty());
  EXPECT_EQ(vpc.bios_cursor_word(), (3 << 8) | 2);
}

TEST(DosHandles, WriteToAFileGoesByteByByteAndCountsWhatWentOut) {
  testpc::VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.handles.outcome = [](uint8_t byte, size_t) {
    pc::WriteResult r;
    if (byte == 'x') r.outcome = pc::WriteResult::Outcome::lost;
    return r;
  };
  uint16_t count = 0;
  vpc.run_guest([&] { count = write_handle(1, "axbxc"); });
  // The two lost x bytes are attempted but not counted: five attempts, three written. A loss does
  // not end the call.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(vpc.handles.text(), "abc");
  EXPECT_EQ(vpc.handles.attempts, 5u);
  EXPECT_TRUE(vpc.display.events.empty());
}

// The handler at vector 24h answers retry once; the byte then goes out.
TEST(DosHandles, CriticalErrorRetriedWhenTheHandlerAsks) {
  testpc::VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.handles.outcome = [](uint8_t, size_t index) {
    pc::WriteResult r;
    // The index counts attempts, not bytes: b fails as attempt 1 and its retry is attempt 2, which
    // succeeds, so the handler runs once.
    if (index == 1) {
      r.outcome = pc::WriteResult::Outcome::critical;
      r.dos_error = 0x0A;
    }
    return r;
  };
  int calls = 0;
  vpc.machine->bind(pc::FarPtr{0x3000, 0}, [&](pc::Regs& r) {
    ++calls;
    r.ax.set_lo(1);  // retry
  });
  vpc.machine->set_vector(0x24, pc::FarPtr{0x3000, 0});
  uint16_t count = 0;
  vpc.run_guest([&] { count = write_handle(1, "ab"); });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(vpc.handles.text(), "ab");
}

TEST(DosHandles, DeviceInformationAndBreakSubfunctions) {
  testpc::VirtualPc vpc;
  vpc.handles.info[0] = testpc::kNulInfo;
  pc::Regs info, bad_break, bad_ioctl;
  vpc.run_guest([&] {
    info.ax.x = 0x4400;
    info.bx.x = 0;
    pc::int86(0x21, info);
    bad_break.ax.x = 0x3307;
    // A known value in DX shows that the refused call leaves it alone.
    bad_break.dx.x = 0x1234;
    pc::int86(0x21, bad_break);
    bad_ioctl.ax.x = 0x4409;
    pc::int86(0x21, bad_ioctl);
  });
  EXPECT_FALSE(info.carry);
  EXPECT_EQ(info.dx.x, testpc::kNulInfo);
  EXPECT_EQ(bad_break.al(), 0xFF);
  EXPECT_EQ(bad_break.dx.x, 0x1234) << "DL is not an answer";
  EXPECT_TRUE(bad_ioctl.carry);
}

TEST(DosHandles, VersionOnDos1IsZero) {
  testpc::VirtualPc vpc(pc::Config{{}, {1, 10, 0x1000, 0xA000}, ""});
  pc::Regs r;
  vpc.run_guest([&] {
    r.ax.x = 0x3000;
    pc::int86(0x21, r);
  });
  // Function 30h does not exist in DOS 1, and AL 0 is how a program recognises that.
  EXPECT_EQ(r.al(), 0);
}

}  // namespace
