#pragma once
// The real PC speaker: the monotonic clock paces, and each change of the virtual speaker goes out
// as one tone event at the moment it is heard. Nothing is sent ahead, since the driver acts on an
// event at once. Each event is due at an absolute moment of the monotonic clock: whenever the
// keeper wakes with one due or about to fall due, it is waited for to that moment and sent before
// anything else is done on that wake. The events also wait in the release queue beside the echo,
// so that whatever lets out the queue at once (a key wait, the end) lets them out too.
#include <cstdint>
#include <deque>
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
  // An event due within kLeadNs is waited for first, to its moment. A device that failed hands
  // over to the clock (its note is said).
  Heard listen() override;
  // The keeper wakes a clock before the next event at the latest, so that its last stretch is
  // waited for here, to the exact moment.
  void describe(PaceInput& in) const override;
  void silence() override;
  // Gives back the tone that is due.
  void resume() override;
  // The tone off, the device let go.
  void close() override { let_go(true); }
  bool has_device() const override { return device_.is_open(); }

  const PcSpeakerDevice& device() const { return device_; }

  // How long before an event a wake of the keeper waits for it rather than doing anything else:
  // what else is due meanwhile (an echo, the program's next run) is held back at most this long.
  static constexpr uint64_t kLeadNs = 3000000;

 private:
  struct Due {
    uint64_t clocks;
    int32_t hz;
  };
  void queue(uint64_t time_clocks, int32_t hz);
  // The events due within kLeadNs go out at their moments.
  void meet_due_events();
  // Every event up to the count'th queued is taken; the last of them sounds.
  void take_through(uint64_t count);
  void heard(int32_t hz);
  // Silent, and the keeper's thread as the rest of the process has it, until take_up().
  void suspend();
  void take_up();
  // While the device sends, the keeper's sleeps end on time and its wakes go ahead of other
  // work (OsTime::keep_exact_time); during a stop, and once the device is let go or has failed,
  // the thread is as it was.
  void keep_time(bool on);
  ToneSent send(int32_t hz, bool may_wait);
  // may_wait: a full FIFO is waited for (not on a way out).
  void let_go(bool may_wait);

  PcSpeakerDevice device_;
  // Every signal that ends or stops the process turns the tone off through these, whoever else
  // is wired to the signals (and a fault, as a last resort).
  std::unique_ptr<signals::Registration> signal_hooks_;
  // Events still queued once this is gone find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::deque<Due> due_;        // queued and not yet taken, in order
  uint64_t queued_count_ = 0;  // events ever queued
  uint64_t taken_count_ = 0;   // of those, taken (sent, or due while the tone was held off)
  int32_t queued_hz_ = 0;      // the last change put in the release queue
  int32_t heard_hz_ = 0;       // what should sound now
  int32_t sent_hz_ = 0;        // what the device was last told
  bool suspended_ = false;
  bool keeping_time_ = false;  // the seam's sleeps end on time
};

}  // namespace host::sound
