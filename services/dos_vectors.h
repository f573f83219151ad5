#pragma once
// Interrupt vectors read and set through DOS (functions 35h and 25h), as the program does
// everywhere it takes or gives back a vector.
#include "pc/guest.h"

inline pc::FarPtr get_vector(uint8_t n) {
  pc::Regs r;
  r.ax.set_hi(0x35);
  r.ax.set_lo(n);
  pc::int86(0x21, r);
  return pc::FarPtr{r.es, r.bx.x};
}

inline void set_vector(uint8_t n, pc::FarPtr p) {
  pc::Regs r;
  r.ax.set_hi(0x25);
  r.ax.set_lo(n);
  r.ds = p.segment;
  r.dx.x = p.offset;
  pc::int86(0x21, r);
}
