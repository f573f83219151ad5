#pragma once
// The real PC speaker: each change of the virtual speaker goes out as one tone event at the
// moment it is heard. Nothing is sent ahead, since the driver acts on an event at once: the
// events wait in the release queue beside the echo and are released with it by the monotonic
// clock of the keeper that paces the program (one without a sound device of its own).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/keeper/release_queue.h"
#include "host/signals/signals.h"
#include "host/speaker/pc_speaker_device.h"
#include "host/keeper/time_keeper.h"

namespace host::sound {

class PcSpeakerKeeper : public TimeKeeper {
 public:
  // Called once, when the first sound is due. False: no speaker; note (if not empty) says why.
  // Without one, the choice is the pacer's to make, told through adopt() or decline().
  using DeviceOpener = std::function<bool(PcSpeakerDevice& device, std::string& note)>;
  using Say = std::function<void(const std::string&)>;

  // pacer: paces the program and releases what is queued; it is told of the speaker's changes
  // too, for a sound device of its own.
  PcSpeakerKeeper(std::unique_ptr<TimeKeeper> pacer, DeviceOpener opener, ReleaseQueue& releases,
                  Say say);
  ~PcSpeakerKeeper() override;

  void advance_to(uint64_t time_clocks) override;
  void finish(uint64_t time_clocks) override;
  void flush_output() override;
  // A fatal signal or a stop: the tone off now. resume() gives back the tone that is due.
  void silence_now() override;
  void resume() override;

  void speaker_changed(const pc::SpeakerChange& change) override;
  // The speaker to use from now on, or that none will be.
  void adopt(const PcSpeakerDevice& device);
  void decline();

  bool has_device() const { return device_.is_open(); }
  const PcSpeakerDevice& device() const { return device_; }

 private:
  void open_when_sound_starts();
  void heard(int32_t hz);
  void send(int32_t hz, bool may_wait);
  void close_device();

  std::unique_ptr<TimeKeeper> pacer_;
  DeviceOpener opener_;
  ReleaseQueue& releases_;
  Say say_;
  PcSpeakerDevice device_;
  // While a device is open, every signal that ends or stops the process turns the tone off
  // itself, whoever else is wired to the signals (and a fault, as a last resort).
  std::unique_ptr<signals::Registration> signal_hooks_;

  bool sound_started_ = false;
  bool decided_ = false;
  int32_t queued_hz_ = 0;      // the last change put in the release queue
  int32_t heard_hz_ = 0;       // what should sound now
  int32_t sent_hz_ = 0;        // what the device was last told
  bool suspended_ = false;
};

}  // namespace host::sound
