// Channel 0, the system timer: one IRQ0 edge per period of its count, in mode 3.
//
// A new count written while it runs:
// | written during | count restarts at once (default) | reload at half-cycle end (8253)    |
// |----------------|----------------------------------|------------------------------------|
// | high half      | first edge one new period later  | high half ends, new low half, edge |
// | low half       | first edge one new period later  | edge as before, then new periods   |
#include "pc/pit.h"

namespace pc {

void Pit::load_channel0(uint32_t count, uint64_t now) {
  Channel0& c = ch0_;
  if (c.waiting_for_count || !channel0_reload_at_half_cycle) {
    c.waiting_for_count = false;
    c.count = count;
    c.high_until = now + high_half_clocks(count);
    c.origin = now + count;
    return;
  }
  if (now < c.origin) {
    // Still in the half-cycles that lead up to the first edge of an earlier count.
    if (now < c.high_until) c.origin = c.high_until + low_half_clocks(count);
    c.count = count;
    return;
  }
  uint64_t period_start = c.origin + (now - c.origin) / c.count * c.count;
  uint64_t high_end = period_start + high_half_clocks(c.count);
  if (now < high_end) {
    c.high_until = high_end;
    c.origin = high_end + low_half_clocks(count);
  } else {
    c.high_until = high_end;
    c.origin = period_start + c.count;
  }
  c.count = count;
}

uint64_t Pit::next_irq0_after(uint64_t now) const {
  const Channel0& c = ch0_;
  if (c.waiting_for_count) return kNever;
  if (now < c.origin) return c.origin;
  return c.origin + ((now - c.origin) / c.count + 1) * c.count;
}

}  // namespace pc
