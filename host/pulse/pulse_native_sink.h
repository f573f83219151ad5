#pragma once
// The PulseAudio back-end that speaks the server's protocol itself.
#include <cstdint>
#include <string>

#include "host/time/os_time.h"
#include "host/sink/sound_sink.h"

namespace host::sound {

enum class NativeOpen {
  opened,
  not_here,  // no server on a local socket it can find: for the server's client library to try;
             // why says what was found where, when a socket was looked for
  failed,    // a server answered and refused, or stopped answering: why says how
};

// Every wait and every reading of the clock goes through time.
NativeOpen open_pulse_native_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink,
                                  std::string& why, OsTime& time = system_time());
}  // namespace host::sound
