// Text on redirected standard output: one DOS write per byte, CR LF for a line end.
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/console/console_internal.h"
#include "services/frame/frame.h"

namespace {

// What DOS answers is not looked at: a byte it could not write is lost, and the next follows.
void write_byte(uint8_t byte) {
  uint16_t seg = data_group_segment();
  pc::pokeb(seg, kStreamByte, byte);
  pc::Regs r;
  r.ax.x = 0x4000;
  r.bx.x = 1;
  r.cx.x = 1;
  r.ds = seg;
  r.dx.x = kStreamByte;
  pc::int86(0x21, r);
}

}  // namespace

void stream_write(const Text& text) {
  for (unsigned char c : text) {
    write_byte(c);
    if (console_state.stream_col < 255) ++console_state.stream_col;
  }
}

void stream_line_end() {
  write_byte(13);
  write_byte(10);
  console_state.stream_col = 1;
}
