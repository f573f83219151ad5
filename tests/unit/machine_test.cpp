/*
 * Runs the virtual PC to its exit through DOS, and checks that interrupt vectors live in ordinary
 * memory that can be copied bytewise.
 */
#include <gtest/gtest.h>

#include "tests/support/virtual_pc.h"

namespace {

TEST(Machine, ProgramEndsThroughDosWithExitCodeZero) {
  testpc::VirtualPc vpc;
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.dos1_exit);
}

TEST(Machine, CopyingAVectorsFourBytesCopiesItsHandler) {
  testpc::VirtualPc vpc;
  pc::Machine& m = *vpc.machine;
  int calls = 0;
  m.bind(pc::FarPtr{0x2000, 0x0010}, [&](pc::Regs&) { ++calls; });
  m.set_vector(0x60, pc::FarPtr{0x2000, 0x0010});
  // A vector is four bytes at its number times four: 0x180 for 0x60, 0x184 for 0x61.
  for (uint32_t i = 0; i < 4; ++i) m.memory.write8(0x61 * 4 + i, m.memory.read8(0x60 * 4 + i));
  pc::Regs r;
  m.software_interrupt(0x61, r);
  EXPECT_EQ(calls, 1);
}

}  // namespace
