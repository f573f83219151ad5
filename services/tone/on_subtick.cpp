// The timer interrupt while tones play: count the sounding entry down, start the next, and let
// the inherited handler keep the time of day at its standard pace.
#include "pc/guest.h"
#include "services/tone/tone.h"
#include "services/tone/tone_ports.h"

using namespace tone_ports;

void on_subtick(pc::Regs&) {
  pc::sti();
  ToneState& s = tone_state;
  bool sounding = false;
  if (s.remaining_subticks != 0) {
    s.remaining_subticks = static_cast<uint16_t>(s.remaining_subticks - 1);
    sounding = s.remaining_subticks != 0;
  }
  if (!sounding) {
    if (s.queue.count == 0) {
      stop_playback();
    } else {
      ToneEntry e = tone_queue_take();
      s.waiting_count = static_cast<uint16_t>(s.waiting_count - 1);
      s.remaining_subticks = e.duration;
      pc::outp(kChannel2, static_cast<uint8_t>(e.divisor & 0xFF));
      pc::outp(kChannel2, static_cast<uint8_t>(e.divisor >> 8));
    }
  }

  s.chain_countdown = static_cast<uint8_t>(s.chain_countdown - 8);
  if (s.chain_countdown == 0) {
    pc::Regs r;
    pc::int86(kInheritedTimerVector, r);  // it acknowledges the interrupt itself
  } else {
    pc::outp(kPicCommand, kEndOfInterrupt);
  }
}
