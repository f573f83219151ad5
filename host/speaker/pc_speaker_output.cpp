#include "host/speaker/pc_speaker_output.h"

#include <algorithm>

#include "host/speaker/pc_speaker_last_resort.h"
#include "host/speaker/pc_speaker_tone.h"

namespace host::sound {

PcSpeakerOutput::PcSpeakerOutput(KeeperParts& parts, const PcSpeakerDevice& device)
    : ClockOutput(parts), device_(device) {
  arm_tone_off_on_fault(device_.fd);
  signal_hooks_ = std::make_unique<signals::Registration>(signals::Hooks{
      [this] { send(0, false); },
      [this] { suspend(); },
      [this] { take_up(); }});
  keep_time(true);
}

PcSpeakerOutput::~PcSpeakerOutput() { let_go(false); }

void PcSpeakerOutput::let_go(bool may_wait) {
  // A signal that ends the wait for a full FIFO is the keeper's to act on, after this: the tone
  // goes off now or not at all.
  if (send(0, may_wait) == ToneSent::interrupted) send(0, false);
  signal_hooks_.reset();
  close_pc_speaker(device_);
  keep_time(false);
}

void PcSpeakerOutput::keep_time(bool on) {
  on = on && device_.is_open();
  if (on == keeping_time_) return;
  keeping_time_ = on;
  parts_.clock.keep_exact_time(on);
}

void PcSpeakerOutput::suspend() {
  suspended_ = true;
  send(0, false);
  keep_time(false);
}

void PcSpeakerOutput::take_up() {
  suspended_ = false;
  keep_time(true);
  send(heard_hz_, true);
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
  due_.push_back({time_clocks, hz});
  const uint64_t n = ++queued_count_;
  parts_.releases.push(time_clocks, [this, alive = std::weak_ptr<int>(alive_), n] {
    if (!alive.expired()) take_through(n);
  });
}

void PcSpeakerOutput::take_through(uint64_t count) {
  if (taken_count_ >= count) return;
  int32_t hz = 0;
  for (; taken_count_ < count && !due_.empty(); ++taken_count_) {
    hz = due_.front().hz;
    due_.pop_front();
  }
  heard(hz);
}

void PcSpeakerOutput::meet_due_events() {
  while (!due_.empty() && device_.is_open()) {
    // While the clock is paused (a stop) nothing falls due.
    const uint64_t at = heard_clock().moment_of(due_.front().clocks);
    const uint64_t now = parts_.clock.now_ns();
    if (at > now) {
      // Output due before the event goes out first, as the keeper wakes for it.
      if (at - now > kLeadNs || parts_.releases.next_time() < due_.front().clocks) return;
      // A signal: the keeper acts on it at the top of its loop and comes back here.
      if (parts_.clock.wait(-1, 0, at) == kInterrupted) return;
    }
    take_through(taken_count_ + 1);
  }
}

void PcSpeakerOutput::describe(PaceInput& in) const {
  const bool paused = heard_clock().moment_of(0) == MonotonicHeard::kNever;
  if (due_.empty() || !device_.is_open() || paused) return;
  const uint64_t next = due_.front().clocks;
  if (next > 0) in.next_release_clocks = std::min(in.next_release_clocks, next - 1);
}

Heard PcSpeakerOutput::listen() {
  meet_due_events();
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
      keep_time(false);
      parts_.lose(why);
      break;
  }
  return sent;
}

void PcSpeakerOutput::silence() {
  ClockOutput::silence();
  suspend();
}

void PcSpeakerOutput::resume() {
  ClockOutput::resume();
  take_up();
}

}  // namespace host::sound
