// DOS: handle writes and device information.
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

// TODO(console helper): console output through the BIOS, counts, critical errors.
bool Dos::output_byte(uint16_t handle, uint8_t byte) {
  WriteResult res = m_.host.handles.write_byte(handle, byte, m_.now_clocks);
  return res.outcome == WriteResult::Outcome::written;
}

void Dos::write_handle(Regs& r) {
  uint16_t written = 0;
  for (uint16_t i = 0; i < r.cx.x; ++i)
    if (output_byte(r.bx.x, m_.read8(linear(r.ds, static_cast<uint16_t>(r.dx.x + i))))) ++written;
  r.ax.x = written;
}

void Dos::ioctl(Regs& r) {
  if (r.al() != 0x00) {
    r.ax.x = dos_error::kInvalidFunction;
    r.carry = true;
    return;
  }
  r.dx.x = m_.host.handles.device_info(r.bx.x);
}

}  // namespace pc
