#pragma once
// The PC interface as the program sees it: the instructions and memory accesses a DOS program
// uses, on the machine it runs on. Each call is a safe point at which a due interrupt is taken.
// This header and pc/regs.h are all of the PC that the program's build can reach.
#include <cstdint>

#include "pc/regs.h"

namespace pc {

void outp(uint16_t port, uint8_t value);
uint8_t inp(uint16_t port);
void int86(uint8_t vector, Regs& regs);
void cli();
void sti();
void hlt();
// PUSHF / POPF, as far as the interrupt flag goes.
bool interrupts_enabled();
void restore_interrupts(bool enabled);

uint8_t peekb(uint16_t seg, uint16_t off);
uint16_t peekw(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t v);
void pokew(uint16_t seg, uint16_t off, uint16_t v);

// The far address of one of the program's routines, for installing it as a handler.
FarPtr code_address(void (*routine)(Regs&));

}  // namespace pc
