// The way out: silence, then give back what start-up took, in a fixed order.
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/dos_vectors.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace {

// The steps already begun. A failure inside a step is reported by raise_error, which comes
// back here; the sequence then goes on with the step after the one that failed.
struct ExitSteps {
  bool tone_shutdown = false;
  bool key_prompt = false;
  bool console_finish = false;
  bool vectorF0 = false;
  bool break_setting = false;
  bool vector24 = false;
};
ExitSteps g_steps;

bool begin(bool& step) {
  if (step) return false;
  step = true;
  return true;
}

}  // namespace

void exit_sequence() {
  if (!frame_state.in_exit_sequence) {
    frame_state.in_exit_sequence = true;
    g_steps = ExitSteps{};
  }
  const StartupProgress& done = frame_state.progress;
  uint16_t code = frame_state.error_code;

  if (done.tone_initialised && begin(g_steps.tone_shutdown)) tone_shutdown();

  if (begin(g_steps.key_prompt) && code >= 1 && code <= 255 && done.console_started &&
      !console_state.output_redirected && !console_state.input_redirected)
    key_prompt();

  if (done.console_started && begin(g_steps.console_finish)) console_finish();

  if (done.vectorF0_taken && begin(g_steps.vectorF0)) {
    pc::cli();
    pc::outp(0x21, static_cast<uint8_t>(pc::inp(0x21) | 0x01));
    set_vector(0xF0, frame_state.saved_vectorF0);
    pc::outp(0x21, static_cast<uint8_t>(pc::inp(0x21) & ~0x01));
    pc::sti();
  }

  if (done.break_switched_off && begin(g_steps.break_setting)) {
    pc::Regs r;
    r.ax.x = 0x3301;
    r.dx.set_lo(frame_state.saved_break_setting);
    pc::int86(0x21, r);
  }

  if (done.vector24_taken && begin(g_steps.vector24)) set_vector(0x24, frame_state.saved_vector24);

  pc::Regs r;
  r.ax.x = 0x4C00;
  pc::int86(0x21, r);
  __builtin_unreachable();
}
