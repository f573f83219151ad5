#pragma once
// The real-time side of the host: the sound back-end chosen by ZINGTAP_SOUND, the clock that
// paces the virtual PC, and the release of output at the moment its sound is heard.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/keeper/release_queue.h"
#include "pc/host_ports.h"

namespace host {

// The PC's clock and speaker both: what the speaker does is rendered as virtual time passes.
class TimeKeeper : public pc::Clock, public pc::Speaker {
 public:
  // Virtual time has reached t: render the speaker up to t, release what is due, and hold the
  // caller while virtual time is as far ahead of the real clock as the device buffers.
  void advance_to(uint64_t time_clocks) override = 0;
  // The program has ended at virtual time t: play out the sound up to t, release everything,
  // close the device.
  virtual void finish(uint64_t time_clocks) = 0;
  // A byte for standard output is about to be written at virtual time t: a redirected output's
  // byte waits here until its sound is near.
  virtual void hold_byte(uint64_t) {}
  // Everything queued for the user goes out now (before a key wait, for example).
  virtual void flush_output() = 0;
  // A fatal signal or a stop: silence at once. resume() after SIGCONT.
  virtual void silence_now() = 0;
  virtual void resume() = 0;
};

struct SoundChoice {
  std::unique_ptr<TimeKeeper> keeper;
  std::string error;  // a bad setting: the one-line message for standard error
};

// A sound device's opening begun at the start, before the program is: the sound server answers
// while the program starts, rather than inside its first wait for a tone. Only for a message
// (never for the usage screen) and a setting that may play through a server.
struct SoundStart;
// setting: as for make_time_keeper. Null when nothing is to be begun.
std::shared_ptr<SoundStart> begin_sound(const char* setting);
// Takes in what the server has answered so far, without waiting, so that its next answer is on
// its way while the start-up goes on (each answer asks for the next step). Null: nothing begun.
void progress_sound(SoundStart* start);

// setting: the value of ZINGTAP_SOUND, or nullptr when it is not set. A sound device is opened
// when the first sound is due (carrying on from start, when given); say shows the note when none
// can be used. output_redirected: standard output is a file, a pipe or a device other than the
// terminal, whose bytes go out as the program writes them, before their sound is heard.
SoundChoice make_time_keeper(const char* setting, ReleaseQueue& releases,
                             std::function<void(const std::string&)> say,
                             bool output_redirected = false,
                             std::shared_ptr<SoundStart> start = nullptr);

}  // namespace host
