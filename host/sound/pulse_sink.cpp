// PulseAudio and PipeWire: our own client where the server is on a local socket, which is
// nearly always; the server's client library for everything else.
#include "host/sound/pulse_native_sink.h"

namespace host::sound {

bool open_pulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                     bool* reached, OsTime& time) {
  switch (open_pulse_native_sink(rate, buffer_frames, sink, why, time)) {
    case NativeOpen::opened: return true;
    case NativeOpen::failed:
      if (reached) *reached = true;
      return false;
    case NativeOpen::not_here: break;
  }
  return open_libpulse_sink(rate, buffer_frames, sink, why, reached, time);
}

}  // namespace host::sound
