// The interrupt controller on its own: requests, the mask, priority (IRQ 0 highest) and the
// non-specific end of interrupt, with more than one interrupt in service.
#include <gtest/gtest.h>

#include <optional>

#include "pc/pic.h"

namespace {

constexpr uint16_t kCommand = 0x20;
constexpr uint16_t kMaskPort = 0x21;
constexpr uint8_t kEoi = 0x20;

// Two interrupts in service: IRQ 3 taken first, then IRQ 1, of higher priority, taken inside it.
pc::Pic nested_1_in_3() {
  pc::Pic pic;
  pic.write(kMaskPort, 0x00);
  pic.request(3);
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(3));
  pic.request(1);
  EXPECT_TRUE(pic.deliverable()) << "a higher priority interrupts a lower one in service";
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(1));
  EXPECT_EQ(pic.in_service, 0x0A);
  return pic;
}

TEST(Pic, EndOfInterruptEndsTheHighestPriorityInService) {
  pc::Pic pic = nested_1_in_3();
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.in_service, 0x08) << "IRQ 1 ended, IRQ 3 still in service";
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.in_service, 0x00);
  pic.write(kCommand, kEoi);  // nothing in service: no effect
  EXPECT_EQ(pic.in_service, 0x00);
}

TEST(Pic, AnInterruptInServiceHoldsOffItselfAndLowerPrioritiesUntilItsEnd) {
  pc::Pic pic = nested_1_in_3();
  pic.write(kCommand, kEoi);  // ends IRQ 1; IRQ 3 remains in service
  pic.request(5);
  EXPECT_FALSE(pic.deliverable()) << "IRQ 5 waits for IRQ 3's end";
  EXPECT_EQ(pic.acknowledge(), std::nullopt);
  pic.request(3);
  EXPECT_FALSE(pic.deliverable()) << "IRQ 3 again waits for its own end";
  pic.request(2);
  EXPECT_TRUE(pic.deliverable()) << "IRQ 2 outranks IRQ 3 in service";
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(2));
  pic.write(kCommand, kEoi);  // ends IRQ 2
  pic.write(kCommand, kEoi);  // ends IRQ 3: the waiting IRQ 3 comes first, then IRQ 5
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(3));
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(5));
  EXPECT_EQ(pic.requests, 0x00);
}

TEST(Pic, SimultaneousRequestsAreTakenByPriorityAndMaskedOnesWait) {
  pc::Pic pic;
  EXPECT_EQ(pic.read(kMaskPort), 0xB8) << "IRQ 3, 4, 5 and 7 masked at power-on";
  pic.request(7);
  pic.request(4);
  EXPECT_FALSE(pic.deliverable()) << "both masked";
  pic.request(6);
  pic.request(0);
  EXPECT_EQ(pic.read(kCommand), 0xD1) << "port 20h reads the requests";
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(0));
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(6));
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.acknowledge(), std::nullopt) << "only masked requests are left";
  pic.write(kMaskPort, 0x00);
  EXPECT_EQ(pic.read(kMaskPort), 0x00);
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(4));
  pic.write(kCommand, kEoi);
  EXPECT_EQ(pic.acknowledge(), std::optional<int>(7));
}

TEST(Pic, OtherCommandsToPort20hEndNothing) {
  pc::Pic pic = nested_1_in_3();
  for (uint8_t command : {uint8_t{0x08}, uint8_t{0x0B}}) {  // OCW3: reading a register is no end of interrupt
    pic.write(kCommand, command);
    EXPECT_EQ(pic.in_service, 0x0A) << "command " << int{command};
  }
}

}  // namespace
