// DOS: character output, keyboard flush and wait, disk reset, extended error.
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

// TODO(error-report helper): the full functions.
void Dos::direct_console_io(Regs& r) { output_byte(1, r.dl()); }

void Dos::flush_and_read(Regs& r) {
  m_.host.keyboard.flush();
  r.ax.set_lo(m_.host.keyboard.wait_key());
}

void Dos::disk_reset(Regs&) {}

void Dos::get_extended_error(Regs& r) { r.ax.x = extended_error; }

bool Dos::critical_error(const WriteResult&) { return false; }

}  // namespace pc
