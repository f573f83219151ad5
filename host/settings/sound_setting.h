#pragma once
// ZINGTAP_SOUND: which sound back-end to use.
#include <string>

namespace host::sound {

struct SoundSetting {
  enum class Kind { automatic, pulse, alsa, speaker, wav, none };
  Kind kind = Kind::automatic;
  std::string path;   // wav: the file; speaker: the device, FIFO or file (empty: find it). As given
  std::string error;  // not empty: the value is not a setting
};

// value: the variable's value, or nullptr when it is not set.
SoundSetting parse_sound_setting(const char* value);

}  // namespace host::sound
