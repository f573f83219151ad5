// DOS: handle writes and device information.
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {
bool is_console(uint16_t info) {
  return (info & device_info::kCharacterDevice) &&
         (info & (device_info::kConsoleInput | device_info::kConsoleOutput));
}
}  // namespace

bool Dos::output_byte(uint16_t handle, uint8_t byte) {
  if (is_console(m_.host.handles.device_info(handle))) {
    m_.video.teletype(byte);
    return true;
  }
  for (;;) {
    WriteResult res = m_.host.handles.write_byte(handle, byte, m_.now_clocks);
    switch (res.outcome) {
      case WriteResult::Outcome::written: return true;
      case WriteResult::Outcome::lost: return false;
      case WriteResult::Outcome::critical:
        if (!critical_error(res)) return false;
        break;  // the handler asked for a retry
    }
  }
}

void Dos::write_handle(Regs& r) {
  uint16_t count = r.cx.x, written = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t byte = m_.read8(linear(r.ds, static_cast<uint16_t>(r.dx.x + i)));
    // A byte that does not go out (a full disk) is only left out of the count.
    if (output_byte(r.bx.x, byte)) ++written;
  }
  r.ax.x = written;
}

void Dos::ioctl(Regs& r) {
  if (r.al() != 0x00) {
    r.ax.x = dos_error::kInvalidFunction;
    r.carry = true;
    return;
  }
  r.dx.x = m_.host.handles.device_info(r.bx.x);
  r.ax.x = r.dx.x;
}

}  // namespace pc
