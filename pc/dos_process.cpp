// DOS: version, program start and end.
#include <algorithm>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

void Dos::boot(const Config& config) {
  // The PSP: INT 20h at offset 0, the command tail's length at 80h and its bytes from 81h,
  // closed by CR. The tail area holds 127 bytes with the CR.
  uint32_t psp = linear(config_.psp_segment, 0);
  m_.memory.write8(psp, 0xCD);
  m_.memory.write8(psp + 1, 0x20);
  m_.memory.write16(psp + 2, config_.memory_top_segment);
  size_t n = std::min<size_t>(config.command_tail.size(), 126);
  m_.memory.write8(psp + 0x80, static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i)
    m_.memory.write8(psp + 0x81 + static_cast<uint32_t>(i),
                     static_cast<uint8_t>(config.command_tail[i]));
  m_.memory.write8(psp + 0x81 + static_cast<uint32_t>(n), 0x0D);

  // The program is loaded into the largest block: everything from its PSP to the top.
  arena.clear();
  arena.push_back(MemoryBlock{config_.psp_segment,
                              static_cast<uint16_t>(config_.memory_top_segment - config_.psp_segment),
                              true});
}

void Dos::get_version(Regs& r) {
  // DOS 1 does not know the function and answers AL = 0, which is how a program tells it apart.
  if (config_.major < 2) {
    r.ax.set_lo(0);
    return;
  }
  r.ax.set_lo(config_.major);
  r.ax.set_hi(config_.minor);
  r.bx.x = 0;
  r.cx.x = 0;
}

void Dos::terminate(Regs& r) { throw ProcessExit{r.al(), false}; }

}  // namespace pc
