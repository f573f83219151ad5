// TODO(tone helper): the tone service.
#include "services/tone/tone.h"

ToneState tone_state;

// With these bodies linked, a sound request returns at once, without waiting or raising errors.
void play_sound(int16_t, float, std::source_location) {}
void tone_init() {}
void tone_shutdown() {}
void tone_reset() {}
void start_playback() {}
void stop_playback() {}
void on_subtick(pc::Regs&) {}
