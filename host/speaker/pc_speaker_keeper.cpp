#include "host/speaker/pc_speaker_keeper.h"

#include <utility>

#include "host/speaker/pc_speaker_last_resort.h"
#include "host/speaker/pc_speaker_tone.h"

namespace host::sound {

PcSpeakerKeeper::PcSpeakerKeeper(std::unique_ptr<TimeKeeper> pacer, DeviceOpener opener,
                                 ReleaseQueue& releases, Say say)
    : pacer_(std::move(pacer)),
      opener_(std::move(opener)),
      releases_(releases),
      say_(std::move(say)) {}

PcSpeakerKeeper::~PcSpeakerKeeper() {
  send(0, false);
  close_device();
}

void PcSpeakerKeeper::close_device() {
  signal_hooks_.reset();
  close_pc_speaker(device_);
}

void PcSpeakerKeeper::speaker_changed(const pc::SpeakerChange& change) {
  pacer_->speaker_changed(change);
  if (change.output.start_level != 0 || !change.output.constant()) sound_started_ = true;
  // Once it is known that no speaker will be used, the changes need not wake anyone.
  if (decided_ && !device_.is_open()) return;
  const int32_t hz = tone_hz_for(change);
  if (hz == queued_hz_) return;
  queued_hz_ = hz;
  releases_.push(change.time_clocks, [this, hz] { heard(hz); });
}

void PcSpeakerKeeper::open_when_sound_starts() {
  if (decided_ || !opener_ || !sound_started_) return;
  std::string note;
  PcSpeakerDevice device;
  if (std::exchange(opener_, nullptr)(device, note)) adopt(device);
  else decline();
  if (!note.empty() && say_) say_(note);
}

void PcSpeakerKeeper::adopt(const PcSpeakerDevice& device) {
  decided_ = true;
  close_device();
  device_ = device;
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
  send(heard_hz_, true);
}

void PcSpeakerKeeper::decline() {
  decided_ = true;
  close_device();
}

void PcSpeakerKeeper::advance_to(uint64_t t) {
  open_when_sound_starts();
  pacer_->advance_to(t);
}

void PcSpeakerKeeper::finish(uint64_t t) {
  open_when_sound_starts();
  pacer_->finish(t);
  send(0, true);
  close_device();
}

void PcSpeakerKeeper::flush_output() {
  // Everything queued goes, the speaker's changes with the text: what would otherwise wait
  // behind a key could be a tone left sounding.
  pacer_->flush_output();
}

void PcSpeakerKeeper::heard(int32_t hz) {
  heard_hz_ = hz;
  if (!suspended_) send(hz, true);
}

void PcSpeakerKeeper::send(int32_t hz, bool may_wait) {
  if (!device_.is_open() || hz == sent_hz_ || (suspended_ && hz != 0)) return;
  std::string why;
  if (send_tone(device_, hz, may_wait, why)) {
    sent_hz_ = hz;
    return;
  }
  // send_tone has closed it; the signal hooks stay (they may be running) and find it closed.
  sent_hz_ = 0;
  if (say_) say_(why);
}

void PcSpeakerKeeper::silence_now() {
  pacer_->silence_now();
  suspended_ = true;
  send(0, false);
}

void PcSpeakerKeeper::resume() {
  pacer_->resume();
  suspended_ = false;
  send(heard_hz_, true);
}

}  // namespace host::sound
