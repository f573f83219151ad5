// The queue's 256-byte block: obtained from DOS at start-up, given back at exit.
#include "pc/guest.h"
#include "services/dos_errors.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace {
// 16 paragraphs of 16 bytes are 256 bytes; the queue's 38 entries of 4 bytes fill 152 of them.
constexpr uint16_t kBlockParagraphs = 16;
constexpr uint16_t kOutOfMemory = 7;
constexpr uint16_t kArenaError = 0x9803;
constexpr uint16_t kFarHeapCorrupt = 0x9804;

// Whatever is not a damaged arena becomes 9804h, so tone_init has to pick out the lack of memory
// first.
[[noreturn]] void raise_dos_memory_error(uint16_t code) {
  raise_error(code == dos_error::kArenaTrashed ? kArenaError : kFarHeapCorrupt);
}

pc::Regs allocate_block() {
  pc::Regs r;
  r.ax.set_hi(0x48);
  r.bx.x = kBlockParagraphs;
  pc::int86(0x21, r);
  return r;
}
}  // namespace

void tone_init() {
  pc::Regs r = allocate_block();
  // Only a lack of memory is worth a second request.
  if (r.carry && r.ax.x == dos_error::kNotEnoughMemory) r = allocate_block();
  if (r.carry) {
    if (r.ax.x == dos_error::kNotEnoughMemory) raise_error(kOutOfMemory);
    raise_dos_memory_error(r.ax.x);
  }
  tone_state.queue.segment = r.ax.x;
  // Copies vector F0h over vector 8, so F0h must already hold the inherited timer handler.
  tone_reset();
}

void tone_shutdown() {
  // The timer must be off on_subtick before its queue's block goes back to DOS.
  tone_reset();
  uint16_t segment = tone_state.queue.segment;
  if (segment == 0) return;
  tone_state.queue.segment = 0;  // a failed release is reported once, never retried
  pc::Regs r;
  r.ax.set_hi(0x49);
  r.es = segment;
  pc::int86(0x21, r);
  if (r.carry) raise_dos_memory_error(r.ax.x);
}
