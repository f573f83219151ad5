/*
 * Dispatches INT 21h on AH; carry is cleared first, so a function touches it only to report
 * failure, and an unknown one answers with error 1.
 */
#include "pc/dos.h"

#include "pc/machine.h"

namespace pc {

void Dos::int21(Regs& r) {
  r.carry = false;
  switch (r.ah()) {
    case 0x06: direct_console_io(r); break;
    case 0x0C: flush_and_read(r); break;
    case 0x0D: disk_reset(r); break;
    case 0x25: set_vector(r); break;
    case 0x30: get_version(r); break;
    case 0x33: break_setting(r); break;
    case 0x35: get_vector(r); break;
    case 0x40: write_handle(r); break;
    case 0x44: ioctl(r); break;
    case 0x48: allocate(r); break;
    case 0x49: free_block(r); break;
    case 0x4A: resize(r); break;
    // No break is needed: terminate throws ProcessExit and does not return.
    case 0x4C: terminate(r);
    case 0x59: get_extended_error(r); break;
    default:
      r.ax.x = dos_error::kInvalidFunction;
      r.carry = true;
      break;
  }
}

// Ends with exit code 0, as INT 20h carries none.
void Dos::int20(Regs&) { throw ProcessExit{0, true}; }

}  // namespace pc
