// The speaker as a port of the PC: each change of what the cone does is reported once, with the
// gate, mode and count behind it, at the timer clock it happens.
#include <gtest/gtest.h>

#include "tests/support/virtual_pc.h"

namespace {

using pc::SpeakerChange;
using pc::SpeakerSegment;

TEST(SpeakerPort, EachChangeOfTheConeIsReportedOnceWithWhatDrivesIt) {
  testpc::VirtualPc vpc(testpc::with_tail(" E"));
  vpc.run();
  // The tone service switches the speaker on at 0, before the first count: channel 2 holds its
  // output high until one comes. The dot's count 1325 arrives on the first fast subtick (2048
  // clocks), and the speaker goes off for good 33 subticks after it went on (33 x 2048 = 67584):
  // the silences after the dot are played with it off.
  const std::vector<SpeakerChange> expected = {
      {.time_clocks = 0, .gate = true, .data = true, .mode = 3, .divisor = 0,
       .output = SpeakerSegment{0, 1, 0, 0, 0}},
      {.time_clocks = 2048, .gate = true, .data = true, .mode = 3, .divisor = 1325,
       .output = SpeakerSegment{2048, 1, 663, 663, 662}},
      {.time_clocks = 67584, .gate = false, .data = false, .mode = 3, .divisor = 1325,
       .output = SpeakerSegment{67584, 0, 0, 0, 0}},
  };
  EXPECT_EQ(vpc.speaker.changes, expected);
}

// Only what changes the cone is reported: a back-end that sounds each report (the PC speaker's
// input device) would otherwise restart a tone or stop one that never started.
TEST(SpeakerPort, WritesThatLeaveTheConeAsItIsAreNotReported) {
  testpc::VirtualPc vpc;
  pc::Machine& m = *vpc.machine;
  const std::vector<SpeakerChange>& log = vpc.speaker.changes;
  auto out = [&](uint64_t at, uint16_t port, uint8_t value) {
    m.now_clocks = at;
    m.out8(port, value);
  };
  out(100, 0x61, 0x00);  // already off
  out(110, 0x43, 0xB6);  // channel 2, mode 3, with the data bit clear
  out(120, 0x42, 0x2D);
  out(130, 0x42, 0x05);  // count 1325, still unheard
  out(140, 0x61, 0x01);  // the gate alone starts the wave, and the cone stays at rest
  EXPECT_TRUE(log.empty());

  out(200, 0x61, 0x03);  // data on: the wave that started at 140 reaches the cone
  ASSERT_EQ(log.size(), 1u);
  // From 140: high 663 clocks to 803; at 200 there are 603 of them left.
  EXPECT_EQ(log[0], (SpeakerChange{.time_clocks = 200, .gate = true, .data = true, .mode = 3,
                                   .divisor = 1325, .output = SpeakerSegment{200, 1, 603, 663, 662}}));
  out(300, 0x61, 0x03);  // the same again
  out(310, 0x42, 0x2D);
  out(320, 0x42, 0x05);  // the same count again: the wave runs on unbroken
  EXPECT_EQ(log.size(), 1u);

  out(400, 0x61, 0x01);  // data off: the cone comes to rest
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].time_clocks, 400u);
  EXPECT_EQ(log[1].output, (SpeakerSegment{400, 0, 0, 0, 0}));
  EXPECT_TRUE(log[1].gate);
  EXPECT_FALSE(log[1].data);
}

}  // namespace
