/*
 * Turns the text of a sound setting into a back-end kind with an optional path, or into an error
 * message with the kind left automatic, so error has to be looked at before kind.
 */
#include "host/settings/sound_setting.h"

#include <cstring>

#include "host/sink/shown_name.h"

namespace host::sound {

SoundSetting parse_sound_setting(const char* value) {
  SoundSetting s;
  // Set but empty is taken as not set, as shells make it easy to leave one so.
  if (!value || !*value || std::strcmp(value, "auto") == 0) return s;
  if (std::strcmp(value, "pulse") == 0) {
    s.kind = SoundSetting::Kind::pulse;
  } else if (std::strcmp(value, "alsa") == 0) {
    s.kind = SoundSetting::Kind::alsa;
  } else if (std::strcmp(value, "speaker") == 0) {
    s.kind = SoundSetting::Kind::speaker;
  } else if (std::strncmp(value, "speaker:", 8) == 0 && value[8] != '\0') {
    // The test on value[8] leaves a bare "speaker:" to an error branch below; otherwise all after
    // the first colon is the path: "speaker:/dev/input/event3" gives "/dev/input/event3".
    s.kind = SoundSetting::Kind::speaker;
    s.path = value + 8;
  } else if (std::strcmp(value, "none") == 0) {
    s.kind = SoundSetting::Kind::none;
  } else if (std::strncmp(value, "wav:", 4) == 0 && value[4] != '\0') {
    s.kind = SoundSetting::Kind::wav;
    s.path = value + 4;
  } else if (std::strcmp(value, "wav:") == 0 || std::strcmp(value, "wav") == 0) {
    // A bare wav names no file to write, whereas a bare speaker is valid with its path empty.
    s.error =
        "ZINGTAP_SOUND=wav:FILE needs a file name, as in wav:morse.wav; use auto, pulse, alsa, "
        "speaker, wav:FILE or none";
  } else if (std::strcmp(value, "speaker:") == 0) {
    s.error =
        "ZINGTAP_SOUND=speaker:PATH needs a device, FIFO or file, as in "
        "speaker:/dev/input/event3; use speaker alone to find the PC speaker";
  } else {
    s.error = "ZINGTAP_SOUND=\"" + shown_name(value) +
              "\" is not a sound setting; use auto, pulse, alsa, speaker, wav:FILE or none";
  }
  return s;
}

}  // namespace host::sound
