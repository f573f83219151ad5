#include "pc/pic.h"

namespace pc {

void Pic::write(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    mask = value;
    return;
  }
  // Port 20h: only the non-specific end of interrupt is used; it ends the highest in service.
  if ((value & 0xE0) == 0x20) {
    for (int irq = 0; irq < 8; ++irq) {
      if (in_service & (1u << irq)) {
        in_service = static_cast<uint8_t>(in_service & ~(1u << irq));
        break;
      }
    }
  }
}

uint8_t Pic::read(uint16_t port) const { return port == 0x21 ? mask : requests; }

void Pic::request(int irq) { requests = static_cast<uint8_t>(requests | (1u << irq)); }

bool Pic::deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (in_service & bit) return false;  // this and all lower priorities wait for its EOI
    if ((requests & bit) && !(mask & bit)) return true;
  }
  return false;
}

std::optional<int> Pic::acknowledge() {
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (in_service & bit) return std::nullopt;
    if ((requests & bit) && !(mask & bit)) {
      requests = static_cast<uint8_t>(requests & ~bit);
      in_service = static_cast<uint8_t>(in_service | bit);
      return irq;
    }
  }
  return std::nullopt;
}

}  // namespace pc
