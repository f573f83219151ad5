// Back to idle: nothing queued, speaker off, the inherited timer handler at its standard period.
#include "pc/guest.h"
#include "services/tone/tone.h"
#include "services/tone/tone_ports.h"

using namespace tone_ports;

void tone_reset() {
  tone_state.waiting_count = 0;
  tone_state.remaining_subticks = 0;
  tone_state.playback_running = false;
  tone_queue_clear();
  pc::outp(kSpeaker, static_cast<uint8_t>(pc::inp(kSpeaker) & ~kSpeakerBits));

  bool enabled = pc::interrupts_enabled();
  pc::cli();
  constexpr uint16_t from = kInheritedTimerVector * 4, to = kTimerVector * 4;
  pc::pokew(0, to, pc::peekw(0, from));
  pc::pokew(0, to + 2, pc::peekw(0, from + 2));
  pc::restore_interrupts(enabled);

  pc::outp(kChannel0, 0x00);  // count 65536, whatever was there
  pc::outp(kChannel0, 0x00);
}
