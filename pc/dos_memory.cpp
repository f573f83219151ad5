// DOS: memory blocks (functions 48h, 49h, 4Ah).
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

// TODO(tone helper): a real arena model with the injected errors.
void Dos::allocate(Regs& r) {
  r.ax.x = 0x9000;
}

void Dos::free_block(Regs&) {}

void Dos::resize(Regs&) {}

}  // namespace pc
