// PulseAudio and PipeWire: our own client where the server is on a local socket, which is
// nearly always; the server's client library for everything else.
#include "host/pulse/pulse_native_sink.h"

namespace host::sound {

bool open_pulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                     bool* reached, OsTime& time) {
  std::string looked;
  switch (open_pulse_native_sink(rate, buffer_frames, sink, looked, time)) {
    case NativeOpen::opened: return true;
    case NativeOpen::failed:
      why = looked;
      if (reached) *reached = true;
      return false;
    case NativeOpen::not_here: break;
  }
  bool found = false;
  if (open_libpulse_sink(rate, buffer_frames, sink, why, &found, time)) return true;
  if (reached) *reached = found;
  // The library says "Connection refused" also of a socket that is not there at all.
  if (!found && !looked.empty()) why = looked;
  return false;
}

}  // namespace host::sound
