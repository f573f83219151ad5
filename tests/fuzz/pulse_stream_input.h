#pragma once
// One input of the PulseAudio fuzz harness: its first byte says how the socket cuts what follows,
// the rest is what a server sends. Every frame is taken apart by every reply parser, and what a
// parser takes must be possible. False when something taken was not.
#include <cstddef>
#include <cstdint>

namespace zingtap_fuzz {

bool pulse_stream_input(const uint8_t* data, size_t size);

}  // namespace zingtap_fuzz
