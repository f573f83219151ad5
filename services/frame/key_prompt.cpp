// After a report on the console: the program waits for a key before it returns to the system.
#include "pc/guest.h"
#include "services/frame/frame.h"
#include "services/frame/message_table.h"

namespace {

// One to two standard timer ticks (55 to 110 ms): long enough that a key already on its way when
// the error struck is dropped by the flush, short enough that no key pressed in answer to the
// prompt is.
constexpr int kPauseTicks = 2;
// The timer may still run fast (at most 32 interrupts a tick) if its handler was not put back;
// the pause ends regardless.
constexpr int kMostHalts = kPauseTicks * 32 * 2;

void short_pause() {
  // With the timer interrupt held off there is nothing to wait for; the key wait stands alone.
  if (!pc::interrupts_enabled() || (pc::inp(0x21) & 0x01)) return;
  uint16_t last = pc::peekw(0x40, 0x6C);
  int ticks = 0;
  for (int halts = 0; halts < kMostHalts && ticks < kPauseTicks; ++halts) {
    pc::hlt();
    uint16_t now = pc::peekw(0x40, 0x6C);
    if (now != last) {
      ++ticks;
      last = now;
    }
  }
}

}  // namespace

void key_prompt() {
  write_line_end();
  write_message(message::kHitAnyKey);
  short_pause();
  // Keys typed ahead are dropped; then one key, read without echo and without a break check.
  pc::Regs r;
  r.ax.x = 0x0C07;
  pc::int86(0x21, r);
  write_line_end();
}
