#pragma once
// What the kernel's PC-speaker driver is told for each state of the virtual speaker: a tone as a
// whole number of hertz (EV_SND/SND_TONE), 0 for none.
#include <linux/input.h>

#include <cstdint>

#include "pc/host_ports.h"

namespace host::sound {

// The value whose tone the driver plays with this timer divisor, or, where no whole number of
// hertz gives it, with the nearest divisor it can. 0 for a divisor whose pitch lies outside what
// the driver plays (the 66 kHz carrier of a silence among them).
int32_t tone_hz_for_divisor(uint32_t divisor);
// A cone that follows channel 2's square wave sounds its divisor's tone; a steady cone, whatever
// holds it, none.
int32_t tone_hz_for(const pc::SpeakerChange& change);
// The record that asks the driver for that tone, stamped with the monotonic time now_ns.
input_event tone_event(int32_t hz, uint64_t now_ns);
// The same stamped now. Reads only the clock, so a signal handler may call it.
input_event tone_event(int32_t hz);

}  // namespace host::sound
