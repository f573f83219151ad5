#pragma once
// The real PC speaker: the monotonic clock paces, and each change of the virtual speaker goes out
// as one tone event at the moment it is heard. Nothing is sent ahead, since the driver acts on an
// event at once: the events wait in the release queue beside the echo and go out with it.
#include <cstdint>
#include <memory>

#include "host/keeper/clock_output.h"
#include "host/signals/signals.h"
#include "host/speaker/pc_speaker_device.h"

namespace host::sound {

class PcSpeakerOutput : public ClockOutput {
 public:
  PcSpeakerOutput(KeeperParts& parts, const PcSpeakerDevice& device);
  ~PcSpeakerOutput() override;

  // What the speaker does now is its first event.
  void take_over(uint64_t heard_clocks, uint64_t now_ns) override;
  void changed(const pc::SpeakerChange& change) override;
  // A device that failed hands over to the clock (its note is said).
  Heard listen() override;
  void silence() override;
  // Gives back the tone that is due.
  void resume() override;
  // The tone off, the device let go.
  void close() override { let_go(true); }
  bool has_device() const override { return device_.is_open(); }

  const PcSpeakerDevice& device() const { return device_; }

 private:
  void queue(uint64_t time_clocks, int32_t hz);
  void heard(int32_t hz);
  ToneSent send(int32_t hz, bool may_wait);
  // may_wait: a full FIFO is waited for (not on a way out).
  void let_go(bool may_wait);

  PcSpeakerDevice device_;
  // Every signal that ends or stops the process turns the tone off through these, whoever else
  // is wired to the signals (and a fault, as a last resort).
  std::unique_ptr<signals::Registration> signal_hooks_;
  // Events still queued once this is gone find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  int32_t queued_hz_ = 0;  // the last change put in the release queue
  int32_t heard_hz_ = 0;   // what should sound now
  int32_t sent_hz_ = 0;    // what the device was last told
  bool suspended_ = false;
};

}  // namespace host::sound
