// DOS: interrupt vectors and the Ctrl-Break checking setting.
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

void Dos::set_vector(Regs& r) { m_.set_vector(r.al(), FarPtr{r.ds, r.dx.x}); }

void Dos::get_vector(Regs& r) {
  FarPtr p = m_.vector(r.al());
  r.es = p.segment;
  r.bx.x = p.offset;
}

void Dos::break_setting(Regs& r) {
  switch (r.al()) {
    case 0x00: r.dx.set_lo(break_checking ? 1 : 0); break;
    case 0x01: break_checking = r.dl() != 0; break;
    default: r.ax.set_lo(0xFF); break;  // an unknown subfunction answers in AL
  }
}

}  // namespace pc
