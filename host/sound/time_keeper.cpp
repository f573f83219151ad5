/*
 * Turns the sound setting into a SoundChoice: the setting is parsed, the sink it names is opened,
 * and a RealTimeKeeper is built on that sink. A back-end asked for by name that cannot be opened
 * gives an error and no keeper. The automatic choice goes on without sound instead, and says so in
 * a note.
 */
#include "host/sound/time_keeper.h"

#include "host/sound/real_time_keeper.h"
#include "host/sound/sound_setting.h"
#include "host/sound/sound_sink.h"

namespace host {
namespace {

// At this rate the buffer below is 48000 * 600 / 1000 = 28800 frames, 600 ms, against the 500 ms
// that KeeperTiming allows by default.
constexpr uint32_t kRate = 48000;
// The device holds what the program may run ahead, and some room so writes never block.
constexpr uint32_t kDeviceBufferFrames = kRate * 600 / 1000;

SoundChoice keeper_for(const sound::SoundSink& sink, pc::SpeakerTimeline& timeline,
                       ReleaseQueue& releases) {
  SoundChoice c;
  c.keeper = std::make_unique<sound::RealTimeKeeper>(sink, timeline, releases,
                                                     sound::system_keeper_clock());
  return c;
}

SoundChoice failed(const std::string& message) {
  SoundChoice c;
  c.error = message;
  return c;
}

}  // namespace

SoundChoice make_time_keeper(const char* setting, pc::SpeakerTimeline& timeline,
                             ReleaseQueue& releases) {
  using Kind = sound::SoundSetting::Kind;
  const sound::SoundSetting s = sound::parse_sound_setting(setting);
  // Checked before any sink is opened, because opening a WAV sink already truncates the file.
  if (!s.error.empty()) return failed(s.error);

  sound::SoundSink sink;
  std::string why;
  switch (s.kind) {
    case Kind::pulse:
      if (!sound::open_pulse_sink(kRate, kDeviceBufferFrames, sink, why))
        return failed("cannot play through PulseAudio: " + why);
      break;
    case Kind::alsa:
      if (!sound::open_alsa_sink(kRate, kDeviceBufferFrames, sink, why))
        return failed("cannot play through ALSA: " + why);
      break;
    case Kind::wav:
      if (!sound::open_wav_sink(s.path, kRate, sink, why))
        return failed("cannot write " + s.path + ": " + why);
      break;
    // The sink stays as constructed, so the monotonic clock paces.
    case Kind::none:
      break;
    case Kind::automatic:
      // ALSA is tried only when PulseAudio fails.
      if (!sound::open_pulse_sink(kRate, kDeviceBufferFrames, sink, why) &&
          !sound::open_alsa_sink(kRate, kDeviceBufferFrames, sink, why)) {
        // A fresh sink, so nothing a failed open left behind reaches the keeper.
        SoundChoice c = keeper_for(sound::SoundSink{}, timeline, releases);
        c.note =
            "no sound device found; sending without sound. Choose one with "
            "ZINGTAP_SOUND=pulse, alsa, wav:FILE or none.";
        return c;
      }
      break;
  }
  return keeper_for(sink, timeline, releases);
}

}  // namespace host
