#pragma once
// The 8259 interrupt controller, as far as the program uses it: the mask register (port 21h),
// requests, the in-service register and non-specific end of interrupt (20h to port 20h).
#include <cstdint>
#include <optional>

namespace pc {

class Pic {
 public:
  void write(uint16_t port, uint8_t value);
  uint8_t read(uint16_t port) const;
  void request(int irq);
  // The IRQ that the CPU would take now: requested, unmasked, and of higher priority than any
  // in service. Taking it moves it from requested to in service.
  std::optional<int> acknowledge();
  bool deliverable() const;

  uint8_t mask = 0xB8;
  uint8_t requests = 0;
  uint8_t in_service = 0;
};

}  // namespace pc
