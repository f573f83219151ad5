#pragma once
// The PC interface as the program sees it: the instructions and memory accesses a DOS program
// uses, on the machine it runs on. Each call is a safe point at which a due interrupt is taken.
#include <cstdint>

#include "pc/machine.h"

namespace pc {

inline void outp(uint16_t port, uint8_t value) { machine().out8(port, value); }
inline uint8_t inp(uint16_t port) { return machine().in8(port); }
inline void int86(uint8_t vector, Regs& regs) { machine().software_interrupt(vector, regs); }
inline void cli() { machine().cli(); }
inline void sti() { machine().sti(); }
inline void hlt() { machine().halt(); }
// PUSHF / POPF, as far as the interrupt flag goes.
inline bool interrupts_enabled() { return machine().interrupt_flag; }
inline void restore_interrupts(bool enabled) {
  if (enabled) machine().sti(); else machine().cli();
}

inline uint8_t peekb(uint16_t seg, uint16_t off) {
  machine().safe_point();
  return machine().read8(linear(seg, off));
}
inline uint16_t peekw(uint16_t seg, uint16_t off) {
  machine().safe_point();
  return machine().read16(linear(seg, off));
}
inline void pokeb(uint16_t seg, uint16_t off, uint8_t v) {
  machine().safe_point();
  machine().write8(linear(seg, off), v);
}
inline void pokew(uint16_t seg, uint16_t off, uint16_t v) {
  machine().safe_point();
  machine().write16(linear(seg, off), v);
}

// The far address of one of the program's routines, for installing it as a handler.
inline FarPtr code_address(void (*routine)(Regs&)) { return machine().code_address(routine); }

}  // namespace pc
