// DOS memory functions 48h, 49h and 4Ah over the arena. The program is loaded at 1000h into one
// block that reaches the top of memory at A000h: 9000h paragraphs.
#include <gtest/gtest.h>

#include "tests/support/virtual_pc.h"

namespace {

struct Answer {
  bool carry;
  uint16_t ax, bx;
};

// Calls go in through vector 21h, as the program's do, so that faults a test arranges reach them.
struct Arena {
  testpc::VirtualPc vpc;

  Answer call(uint8_t function, uint16_t bx, uint16_t es = 0) {
    pc::Regs r;
    r.ax.set_hi(function);
    r.bx.x = bx;
    r.es = es;
    vpc.machine->software_interrupt(0x21, r);
    return {r.carry, r.ax.x, r.bx.x};
  }
  Answer allocate(uint16_t paragraphs) { return call(0x48, paragraphs); }
  Answer release(uint16_t segment) { return call(0x49, 0, segment); }
  Answer resize(uint16_t segment, uint16_t paragraphs) { return call(0x4A, paragraphs, segment); }
};

TEST(DosMemory, AskingForTheMostFailsAndTellsWhereTheProgramBlockEnds) {
  Arena a;
  Answer r = a.resize(0x1000, 0xFFFF);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 8);
  EXPECT_EQ(r.bx, 0x9000);
  // Nothing is free until the program gives some back.
  r = a.allocate(16);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 8);
  EXPECT_EQ(r.bx, 0);
}

TEST(DosMemory, ShrinkAllocateReleaseAndMerge) {
  Arena a;
  ASSERT_FALSE(a.resize(0x1000, 0x1410).carry);
  // The rest is free behind a control block: from 2411h to A000h, 7BEFh paragraphs.
  EXPECT_EQ(a.allocate(0xFFFF).bx, 0x7BEF);

  Answer first = a.allocate(16);
  Answer second = a.allocate(16);
  ASSERT_FALSE(first.carry);
  ASSERT_FALSE(second.carry);
  EXPECT_EQ(first.ax, 0x2411);
  EXPECT_EQ(second.ax, 0x2422);  // 16 paragraphs and a control block further on
  EXPECT_EQ(a.allocate(0xFFFF).bx, 0x7BCD);

  ASSERT_FALSE(a.release(first.ax).carry);
  EXPECT_EQ(a.allocate(16).ax, 0x2411) << "first fit takes the hole again";
  ASSERT_FALSE(a.release(0x2411).carry);
  ASSERT_FALSE(a.release(0x2422).carry);
  EXPECT_EQ(a.allocate(0xFFFF).bx, 0x7BEF) << "free neighbours merge";

  // The program block can grow back into what follows it, and no further.
  EXPECT_FALSE(a.resize(0x1000, 0x9000).carry);
  EXPECT_EQ(a.resize(0x1000, 0xFFFF).bx, 0x9000);
}

TEST(DosMemory, BadBlocksAreRefused) {
  Arena a;
  ASSERT_FALSE(a.resize(0x1000, 0x1410).carry);
  uint16_t block = a.allocate(16).ax;
  ASSERT_FALSE(a.release(block).carry);
  for (uint16_t segment : {block, uint16_t{0x2412}, uint16_t{0x5000}}) {
    Answer r = a.release(segment);
    EXPECT_TRUE(r.carry) << std::hex << segment;
    EXPECT_EQ(r.ax, 9);
  }
  EXPECT_EQ(a.resize(0x5000, 1).ax, 9);
}

TEST(DosMemory, InjectedErrorsAreUsedOnceEachInOrder) {
  Arena a;
  ASSERT_FALSE(a.resize(0x1000, 0x1410).carry);
  a.vpc.faults.allocate_errors = {8, 7};
  Answer r = a.allocate(16);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 8);
  EXPECT_EQ(r.bx, 0x7BEF) << "error 8 tells the largest free block";
  r = a.allocate(16);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 7);
  r = a.allocate(16);
  ASSERT_FALSE(r.carry);

  a.vpc.faults.free_errors = {7};
  EXPECT_EQ(a.release(r.ax).ax, 7);
  EXPECT_FALSE(a.release(r.ax).carry) << "the failed release left the block held";
}

}  // namespace
