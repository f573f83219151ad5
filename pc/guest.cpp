// The PC interface carried out on the machine the program runs on.
#include "pc/guest.h"

#include "pc/machine.h"

namespace pc {

// These calls go through machine(), which throws std::logic_error when no machine is running.
void outp(uint16_t port, uint8_t value) { machine().out8(port, value); }
uint8_t inp(uint16_t port) { return machine().in8(port); }
void int86(uint8_t vector, Regs& regs) { machine().software_interrupt(vector, regs); }
void cli() { machine().cli(); }
void sti() { machine().sti(); }
void hlt() { machine().halt(); }
// Only reads the flag, so saving it before cli takes no interrupt.
bool interrupts_enabled() { return machine().interrupt_flag; }
void restore_interrupts(bool enabled) {
  // The sti branch may run a waiting interrupt handler before this returns.
  if (enabled) machine().sti(); else machine().cli();
}

uint8_t peekb(uint16_t seg, uint16_t off) {
  // Due interrupts run before the access, so the value read includes what their handlers have just
  // stored.
  machine().safe_point();
  return machine().read8(linear(seg, off));
}
uint16_t peekw(uint16_t seg, uint16_t off) {
  machine().safe_point();
  return machine().read16(linear(seg, off));
}
void pokeb(uint16_t seg, uint16_t off, uint8_t v) {
  machine().safe_point();
  machine().write8(linear(seg, off), v);
}
void pokew(uint16_t seg, uint16_t off, uint16_t v) {
  machine().safe_point();
  machine().write16(linear(seg, off), v);
}

FarPtr code_address(void (*routine)(Regs&)) { return machine().code_address(routine); }

}  // namespace pc
