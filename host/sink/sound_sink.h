#pragma once
// A sound back-end as one small record of functions: each back-end fills it in its own file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "host/time/os_time.h"

namespace host::sound {

struct SoundSink {
  const char* name = "none";
  void* state = nullptr;
  uint32_t rate_samples = 48000;
  bool real_time = false;  // plays at its own pace (a device), rather than as fast as written
  // How far ahead of the listener the device is best kept, when further than the keeper's own
  // half second (0: that will do).
  uint32_t lead_frames = 0;

  // Takes n samples (mono, 16 bits). False: the device has failed; nothing more is written.
  bool (*write)(void* state, const int16_t* samples, size_t n) = nullptr;
  // Samples written and not yet heard; negative once the device has failed.
  int64_t (*pending)(void* state) = nullptr;
  // Forgets what is buffered, so the speaker falls silent at once.
  void (*drop)(void* state) = nullptr;
  // Optional: all is written, and the end is waited for; pending() should now be measured each
  // time rather than estimated, so that nothing is cut off.
  void (*ending)(void* state) = nullptr;
  // Optional: the last sound has been heard. A device that has not yet said whether it can play
  // at all (a stream still being made) says so now, within its own bound. False: it cannot;
  // error() says why.
  bool (*settle)(void* state) = nullptr;
  // Releases the device or completes the file. False: the file could not be completed.
  bool (*close)(void* state) = nullptr;
  // Once write or pending has failed: why, for the user (empty when there is nothing to add).
  std::string (*error)(void* state) = nullptr;
};

// The opening of a PulseAudio sink begun before its first sound is due: the library loaded and
// the server asked, without waiting for it, so that it answers while the program starts. What
// it has answered is taken in by progress(), never waiting; open_pulse_sink carries on from
// there. One that is never taken up lets the connection go.
class PulseStart {
 public:
  PulseStart(uint32_t rate, uint32_t buffer_frames, OsTime& time = system_time());
  ~PulseStart();
  PulseStart(const PulseStart&) = delete;
  PulseStart& operator=(const PulseStart&) = delete;
  void progress();
  // For open_pulse_sink: the opening under way, given up by this object.
  void* take() { return std::exchange(state_, nullptr); }

 private:
  void* state_;
};

// Each opener fills sink and returns true, or returns false with a reason in why.
// buffer_frames: how much the device should be able to hold ahead of the listener. time: the
// clock and the waits of every call the sink makes.

// PulseAudio, and PipeWire's PulseAudio server, through the server's client library. reached,
// when given: whether a server was there at all (it may have refused, or stopped answering).
// start, when given: the opening begun for it (its rate and buffer), carried on.
bool open_pulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                     bool* reached = nullptr, OsTime& time = system_time(),
                     PulseStart* start = nullptr);
// ALSA's default device. refused, when given: whether a configuration file the library would
// read was refused before the library was loaded (alsa_config.h).
bool open_alsa_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                    bool* refused = nullptr, OsTime& time = system_time());
bool open_wav_sink(const std::string& path, uint32_t rate, SoundSink& sink, std::string& why,
                   OsTime& time = system_time());

}  // namespace host::sound
