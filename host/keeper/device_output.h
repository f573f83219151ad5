#pragma once
// A sound device: its own count of what it has played is the listener's time while it keeps pace.
// It is given sound only once a write is due, and keeps what it was given until that is heard, so
// that a stop can give it back; at the end it is given a short silence besides.
#include <string>
#include <vector>

#include "host/keeper/heard_clock.h"
#include "host/keeper/output.h"
#include "host/sink/sound_sink.h"

namespace host::sound {

class DeviceOutput : public Output {
 public:
  // The device's lead, if it has one, becomes the keeper's timing.
  DeviceOutput(KeeperParts& parts, const SoundSink& sink);
  ~DeviceOutput() override;

  // What was due before now, the device plays from its start.
  void take_over(uint64_t heard_clocks, uint64_t now_ns) override;
  void reached(uint64_t t) override;
  Heard listen() override;
  void describe(PaceInput& in) const override;
  void give_all() override { give(true); }
  uint64_t end_at(uint64_t t) override;
  bool settle() override;
  void silence() override;
  void resume() override;
  void close() override;
  bool has_device() const override { return !failed_; }

 private:
  void give(bool all);
  // Lets the history go down to what it keeps once `coming` more samples are added; never what
  // is still to be sent.
  void forget_heard(uint64_t coming);
  uint64_t history_keep() const;  // samples of history kept for a stop
  void catch_up(uint64_t listener_clocks, uint64_t now_ns, bool holds_sound);
  // Fails for good: says why, once; listen() hands over to the clock from here.
  void fail(bool at_close);
  uint64_t carried_on(uint64_t now_ns) const;

  KeeperParts& parts_;
  SoundSink sink_;
  DeviceHeard heard_;
  bool open_ = true;
  bool failed_ = false;
  bool ended_ = false;       // the program has ended: no rest to send without sound
  std::string stalled_why_;  // given up for playing nothing: what the note says

  // Samples rendered, kept until heard so a stop can play them again later.
  std::vector<int16_t> history_;
  uint64_t history_start_ = 0;  // sample index of history_[0]
  uint64_t sent_ = 0;           // samples given to the device
  uint64_t reached_ = 0;        // virtual time the program has reached: rendered up to here when due
};

}  // namespace host::sound
