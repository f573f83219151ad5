// Starting and stopping the interrupt-driven playing, with IRQ0 masked around the change.
#include "pc/guest.h"
#include "services/dos_vectors.h"
#include "services/tone/tone.h"
#include "services/tone/tone_ports.h"

using namespace tone_ports;

namespace {
// Read, change and write back, so that the other interrupt lines keep their mask bits.
void mask_irq0() { pc::outp(kPicMask, static_cast<uint8_t>(pc::inp(kPicMask) | kIrq0)); }
void unmask_irq0() { pc::outp(kPicMask, static_cast<uint8_t>(pc::inp(kPicMask) & ~kIrq0)); }

void install_on_subtick() { set_vector(kTimerVector, pc::code_address(&on_subtick)); }
}  // namespace

void start_playback() {
  bool enabled = pc::interrupts_enabled();
  pc::cli();
  mask_irq0();
  // When playback already runs, the timer is left alone: on_subtick takes the new entry once the
  // sounding one has run out.
  if (!tone_state.playback_running) {
    tone_state.playback_running = true;
    install_on_subtick();
    // Low byte, then high: 0x0800 is 2048, a 32nd of 65536, which is why on_subtick calls the
    // inherited handler on one interrupt in 32.
    pc::outp(kChannel0, 0x00);  // count 2048: one interrupt per subtick
    pc::outp(kChannel0, 0x08);
    pc::outp(kTimerControl, kChannel2SquareWave);
    pc::outp(kSpeaker, static_cast<uint8_t>(pc::inp(kSpeaker) | kSpeakerBits));
  }
  unmask_irq0();
  pc::restore_interrupts(enabled);
}

void stop_playback() {
  bool enabled = pc::interrupts_enabled();
  pc::cli();
  mask_irq0();
  tone_reset();
  unmask_irq0();
  pc::restore_interrupts(enabled);
}
