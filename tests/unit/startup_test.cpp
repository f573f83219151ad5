/*
 * Runs the program on a virtual PC under different DOS versions and checks how far start-up gets
 * and what it leaves behind. DOS 1.x ends it at once, 2.00 to 2.09 end it with a message, and 2.10
 * lets the sender run. Settings are made before run(); several tests then compare a snapshot taken
 * before it with one taken after, or with one taken from a display callback while the program is
 * still running.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/virtual_pc.h"

namespace {

pc::Config dos(uint8_t major, uint8_t minor) {
  pc::Config c;
  c.dos.major = major;
  c.dos.minor = minor;
  return c;
}

// Holds copies, not references, so a later run does not alter an earlier snapshot.
struct Snapshot {
  pc::FarPtr vector24, vectorF0, vector08;
  bool break_checking;
  uint8_t pic_mask;
};

Snapshot snapshot(const pc::Machine& m) {
  return {m.vector(0x24), m.vector(0xF0), m.vector(0x08), m.dos.break_checking, m.pic.mask};
}

// Put in vector F0h before a run, so that restoring the old value can be told from clearing it.
const pc::FarPtr kEarlierF0{0x1234, 0x5678};

TEST(Startup, Dos1EndsAtOnceThroughInt20HavingChangedNothing) {
  for (uint8_t minor : {uint8_t{0}, uint8_t{10}, uint8_t{25}}) {
    testpc::VirtualPc vpc(dos(1, minor));
    vpc.machine->set_vector(0xF0, kEarlierF0);
    Snapshot before = snapshot(*vpc.machine);
    auto arena_before = vpc.machine->dos.arena;
    pc::RunResult r = vpc.run();
    Snapshot after = snapshot(*vpc.machine);
    EXPECT_TRUE(r.dos1_exit);
    EXPECT_TRUE(vpc.display.events.empty());
    EXPECT_TRUE(vpc.handles.written.empty());
    EXPECT_EQ(after.vector24, before.vector24);
    EXPECT_EQ(after.vectorF0, before.vectorF0);
    EXPECT_EQ(after.break_checking, before.break_checking);
    ASSERT_EQ(vpc.machine->dos.arena.size(), arena_before.size());
    EXPECT_EQ(vpc.machine->dos.arena[0].paragraphs, arena_before[0].paragraphs) << "memory untouched";
  }
}

TEST(Startup, Dos200To209ReportsAndTouchesNothingElse) {
  for (uint8_t minor : {uint8_t{0}, uint8_t{9}}) {
    testpc::VirtualPc vpc(dos(2, minor));
    vpc.handles.info[1] = testpc::kFileInfo;
    vpc.machine->set_vector(0xF0, kEarlierF0);
    // Set on beforehand, so that finding it on afterwards shows start-up left it alone.
    vpc.machine->dos.break_checking = true;
    Snapshot before = snapshot(*vpc.machine);
    pc::RunResult r = vpc.run();
    Snapshot after = snapshot(*vpc.machine);
    EXPECT_FALSE(r.dos1_exit);
    EXPECT_EQ(r.exit_code, 0);
    std::string out = vpc.handles.text();
    EXPECT_NE(out.find("Requires DOS 2.10 or later"), std::string::npos) << out;
    EXPECT_EQ(out.find("ZINGTAP"), std::string::npos) << "the sender never ran";
    EXPECT_TRUE(vpc.display.events.empty()) << "the console was never started";
    EXPECT_EQ(vpc.keyboard.waits, 0) << "no key prompt after a start-up error";
    EXPECT_EQ(after.vector24, before.vector24);
    EXPECT_EQ(after.vectorF0, before.vectorF0);
    EXPECT_TRUE(after.break_checking);
  }
}

TEST(Startup, Dos210RunsTheProgram) {
  testpc::VirtualPc vpc(dos(2, 10));
  vpc.handles.info[1] = testpc::kFileInfo;
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.dos1_exit);
  // rfind with position 0 matches at the very start only, so nothing may be printed ahead of the
  // banner.
  EXPECT_EQ(vpc.handles.text().rfind("ZINGTAP - Morse Code Generator\r\n", 0), 0u);
}

// While the sender runs, vector 24h is the program's, F0h holds the inherited timer handler
// and break checking is off; at the end each is what it was.
TEST(Startup, VectorsAndBreakSettingAreTakenAndGivenBack) {
  for (bool break_on : {true, false}) {
    testpc::VirtualPc vpc;
    vpc.machine->set_vector(0xF0, kEarlierF0);
    vpc.machine->dos.break_checking = break_on;
    Snapshot before = snapshot(*vpc.machine);
    bool seen = false;
    Snapshot during{};
    vpc.display.on_event = [&](const pc::DisplayEvent& e) {
      // Only the first character cell drawn counts: the program holds its vectors by then, and
      // later events must not overwrite the snapshot.
      if (seen || e.kind != pc::DisplayEvent::Kind::cell) return;
      seen = true;
      during = snapshot(*vpc.machine);
    };
    pc::RunResult r = vpc.run();
    Snapshot after = snapshot(*vpc.machine);
    EXPECT_EQ(r.exit_code, 0);
    // Without a cell drawn `during` is still all zeros, and the comparisons below would mean
    // nothing.
    ASSERT_TRUE(seen);
    EXPECT_NE(during.vector24, before.vector24);
    EXPECT_EQ(during.vectorF0, before.vector08);
    EXPECT_FALSE(during.break_checking);
    EXPECT_EQ(after.vector24, before.vector24);
    EXPECT_EQ(after.vectorF0, kEarlierF0);
    EXPECT_EQ(after.vector08, before.vector08);
    EXPECT_EQ(after.break_checking, break_on);
    EXPECT_EQ(after.pic_mask & 0x01, 0) << "IRQ0 unmasked again";
  }
}

TEST(Startup, MemoryBlockShrinksToTheDataGroup) {
  testpc::VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.run();
  const auto& arena = vpc.machine->dos.arena;
  ASSERT_FALSE(arena.empty());
  // The sum below is 0x1410 paragraphs of 16 bytes: 256 + 16384 + 65536 = 82176 bytes.
  EXPECT_EQ(arena[0].segment, vpc.machine->dos.psp_segment());
  // Prefix, code and a data group of 64 KiB.
  EXPECT_EQ(arena[0].paragraphs, 0x10 + 0x400 + 0x1000);
}

}  // namespace
