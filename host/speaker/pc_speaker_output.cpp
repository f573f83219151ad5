#include "host/speaker/pc_speaker_output.h"

#include "host/speaker/pc_speaker_last_resort.h"
#include "host/speaker/pc_speaker_tone.h"

namespace host::sound {

PcSpeakerOutput::PcSpeakerOutput(KeeperParts& parts, const PcSpeakerDevice& device)
    : ClockOutput(parts), device_(device) {
  arm_tone_off_on_fault(device_.fd);
  signal_hooks_ = std::make_unique<signals::Registration>(signals::Hooks{
      [this] { send(0, false); },
      [this] {
        suspended_ = true;
        send(0, false);
      },
      [this] {
        suspended_ = false;
        send(heard_hz_, true);
      }});
}

PcSpeakerOutput::~PcSpeakerOutput() { let_go(false); }

void PcSpeakerOutput::let_go(bool may_wait) {
  // A signal that ends the wait for a full FIFO is the keeper's to act on, after this: the tone
  // goes off now or not at all.
  if (send(0, may_wait) == ToneSent::interrupted) send(0, false);
  signal_hooks_.reset();
  close_pc_speaker(device_);
}

void PcSpeakerOutput::take_over(uint64_t heard_clocks, uint64_t now_ns) {
  ClockOutput::take_over(heard_clocks, now_ns);
  queue(parts_.last_change.time_clocks, tone_hz_for(parts_.last_change));
}

void PcSpeakerOutput::changed(const pc::SpeakerChange& change) {
  queue(change.time_clocks, tone_hz_for(change));
}

void PcSpeakerOutput::queue(uint64_t time_clocks, int32_t hz) {
  if (hz == queued_hz_ || !device_.is_open()) return;
  queued_hz_ = hz;
  parts_.releases.push(time_clocks, [this, alive = std::weak_ptr<int>(alive_), hz] {
    if (!alive.expired()) heard(hz);
  });
}

Heard PcSpeakerOutput::listen() {
  Heard h = ClockOutput::listen();
  h.lost = !device_.is_open();
  return h;
}

void PcSpeakerOutput::heard(int32_t hz) {
  heard_hz_ = hz;
  if (!suspended_) send(hz, true);
}

ToneSent PcSpeakerOutput::send(int32_t hz, bool may_wait) {
  if (!device_.is_open() || hz == sent_hz_ || (suspended_ && hz != 0)) return ToneSent::sent;
  std::string why;
  const ToneSent sent = send_tone(device_, hz, may_wait, why, parts_.clock);
  switch (sent) {
    case ToneSent::sent: sent_hz_ = hz; break;
    // The keeper acts on the signal at the top of its loop: every hook sends what is due again.
    case ToneSent::interrupted: break;
    case ToneSent::failed:
      // send_tone has closed it; the keeper's next look hands over to the clock.
      sent_hz_ = 0;
      parts_.lose(why);
      break;
  }
  return sent;
}

void PcSpeakerOutput::silence() {
  ClockOutput::silence();
  suspended_ = true;
  send(0, false);
}

void PcSpeakerOutput::resume() {
  ClockOutput::resume();
  suspended_ = false;
  send(heard_hz_, true);
}

}  // namespace host::sound
