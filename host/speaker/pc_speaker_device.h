#pragma once
// The PC speaker as Linux offers it: the input device of the kernel's PC-speaker driver, which
// takes EV_SND/SND_TONE events. A FIFO or a regular file may stand in for it and receives the
// same `struct input_event` records, stamped with the monotonic time at which each was sent
// (the driver itself ignores the stamp): for tests, and to record what would be sent.
#include <cstdint>
#include <functional>
#include <string>

#include "host/time/os_time.h"

namespace host::sound {

struct PcSpeakerDevice {
  enum class Kind { input, fifo, file };
  int fd = -1;
  Kind kind = Kind::input;
  std::string path;
  uint64_t bytes_written = 0;  // a file is cut back to whole records if a write fails
  bool is_open() const { return fd >= 0; }
};

// What one input node told when asked.
struct InputNodeProbe {
  int fd = -1;        // open for writing, when it takes tones
  int error = 0;      // errno of the open, when that failed
  bool tone = false;  // takes SND_TONE: asked of the device, or of sysfs when it cannot be opened
};
using InputProbe = std::function<InputNodeProbe(const std::string& path)>;
// Opens the node for writing and asks it (EVIOCGBIT) for EV_SND and SND_TONE.
InputNodeProbe probe_input_node(const std::string& path);

struct InputPlaces {
  std::string by_path = "/dev/input/by-path/platform-pcspkr-event-spkr";
  std::string dir = "/dev/input";
};

// ZINGTAP_SOUND=speaker: the driver's own node if it is there, else the first
// /dev/input/event* (in number order) that takes tones. False: why is the line for the user.
bool find_pc_speaker(PcSpeakerDevice& device, std::string& why, const InputPlaces& places = {},
                     const InputProbe& probe = probe_input_node);
// ZINGTAP_SOUND=speaker:PATH: an input device that takes tones, a FIFO that someone reads, or a
// regular file (made if missing, except under /dev, where a missing node is a wrong name).
bool open_pc_speaker(const std::string& path, PcSpeakerDevice& device, std::string& why);

enum class ToneSent {
  sent,
  failed,       // the device is closed, and why says so for the user
  interrupted,  // a signal came in while a full FIFO was waited for: nothing was sent
};
// Sends one SND_TONE event (0: no tone), stamped with time's clock. A FIFO that is full is waited
// for, through time, only when may_wait (not on a way out).
ToneSent send_tone(PcSpeakerDevice& device, int32_t hz, bool may_wait, std::string& why,
                   OsTime& time = system_time());
void close_pc_speaker(PcSpeakerDevice& device);

// The line for a write that failed with err, as send_tone gives it.
std::string write_failure(const PcSpeakerDevice& device, int err);

}  // namespace host::sound
