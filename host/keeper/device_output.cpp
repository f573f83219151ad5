#include "host/keeper/device_output.h"

#include <algorithm>

namespace host::sound {
namespace {

// Silence sent after the end: some servers play only whole periods and hold back a last part
// shorter than one (PipeWire's period can be up to 2048 samples, or more if set so); this much
// lets all that matters out. It is not waited for.
constexpr size_t kTailPadding = 4800;

}  // namespace

DeviceOutput::DeviceOutput(KeeperParts& parts, const SoundSink& sink)
    : parts_(parts), sink_(sink), heard_(parts.timing.stall_ns) {
  if (sink.lead_frames)
    parts_.timing = timing_for_lead(parts_.timing, parts_.renderer.clocks_at(sink.lead_frames),
                                    sink.lead_frames);
  // Room for all the history is taken at once: growing it would copy it and touch new memory
  // while the message plays. A write adds no more than the program ran ahead, the end its
  // silence once.
  history_.reserve(history_keep() + parts_.renderer.sample_at(parts_.timing.ahead_clocks) +
                   parts_.timing.min_write_samples + kTailPadding);
}

DeviceOutput::~DeviceOutput() {
  if (open_) sink_.drop(sink_.state);
  close();
}

void DeviceOutput::take_over(uint64_t, uint64_t now_ns) { heard_.restart(now_ns); }

void DeviceOutput::close() {
  if (!open_) return;
  open_ = false;
  if (!sink_.close(sink_.state)) fail(true);
}

void DeviceOutput::fail(bool at_close) {
  failed_ = true;
  std::string why = !at_close && sink_.error ? sink_.error(sink_.state) : std::string();
  if (why.empty()) why = stalled_why_;
  // At the end there is no rest to send: the device failed while the last sound was due.
  parts_.lose("the sound device failed" + (why.empty() ? std::string() : " (" + why + ")") +
              (ended_ ? "" : "; sending the rest without sound"));
}

// The monotonic clock carried on from what the listener had heard at the last reading.
uint64_t DeviceOutput::carried_on(uint64_t now_ns) const {
  return heard_.last_clocks() + ns_to_clocks(now_ns - heard_.last_ns());
}

Heard DeviceOutput::listen() {
  const uint64_t now = parts_.clock.now_ns();
  if (failed_) return {carried_on(now), true};
  const int64_t pending = sink_.pending(sink_.state);
  if (pending < 0) {
    fail(false);
    return {carried_on(now), true};
  }
  const DeviceHeard::Reading r =
      heard_.read(now, sent_, static_cast<uint64_t>(pending), parts_.renderer);
  if (r.action == DeviceHeard::Action::catch_up) catch_up(r.heard_clocks, now, pending > 0);
  if (r.action == DeviceHeard::Action::give_up) {
    stalled_why_ = "it played nothing for " + std::to_string(parts_.timing.stall_ns / 1000000000) + " s";
    fail(false);
    return {carried_on(now), true};
  }
  return {r.heard_clocks, false};
}

// The device that stopped taking sound plays again, or ran dry, behind the listener: what it still
// holds is dropped and it goes on from what is due now, so the sound keeps in step with the echo;
// what it missed is not heard.
// The program may not have rendered that far yet (a wait on the device held it): the device is
// then given sound from there once it is rendered.
void DeviceOutput::catch_up(uint64_t listener, uint64_t now, bool holds_sound) {
  if (holds_sound) sink_.drop(sink_.state);
  sent_ = std::max(parts_.renderer.sample_at(listener), history_start_);
  heard_.caught_up(parts_.renderer.clocks_at(sent_), now);
}

void DeviceOutput::describe(PaceInput& in) const {
  in.device_until_clocks = parts_.renderer.clocks_at(sent_);
  in.sample_clocks = parts_.renderer.clocks_at(1);
  // Before it plays, what it was not given is not heard: the program's first moment is not
  // heard before its sound is even written.
  in.device_silent = !heard_.playing();
}

// Rendered for only once a write is due: a wake for an echo then renders nothing, and each write
// renders what it sends in one go.
void DeviceOutput::reached(uint64_t t) {
  reached_ = std::max(reached_, t);
  give(false);
}

void DeviceOutput::give(bool all) {
  if (failed_) return;
  if (!all) {
    const uint64_t due = parts_.renderer.sample_at(reached_);
    if (due <= sent_ || !worth_writing(due - sent_, false, parts_.timing)) return;
  }
  // What is older than the history keeps goes before the rendering is added, so the history
  // never holds more than it keeps: a write's worth less memory touched.
  forget_heard(parts_.renderer.samples_ready_at(reached_) - parts_.renderer.samples_read());
  parts_.renderer.render_onto(parts_.timeline, reached_, history_);
  const uint64_t end = history_start_ + history_.size();
  if (sent_ < end && !heard_.behind()) {
    const size_t from = static_cast<size_t>(sent_ - history_start_);
    // Counted as given before the call: whenever a stop asks what the device did not play, that
    // is measured against all of it.
    sent_ = end;
    if (!sink_.write(sink_.state, history_.data() + from, history_.size() - from)) {
      fail(false);
      return;
    }
  }
  forget_heard(0);
}

// Keep what the device may still hold, so that a stop can give it back. Moving the rest down (a
// fraction of a millisecond a second) costs less than the memory a longer history would touch.
void DeviceOutput::forget_heard(uint64_t coming) {
  const uint64_t keep = history_keep();
  const uint64_t have = history_.size() + coming;
  if (have <= keep || sent_ <= history_start_) return;
  const size_t drop = static_cast<size_t>(std::min<uint64_t>(
      {have - keep, sent_ - history_start_, static_cast<uint64_t>(history_.size())}));
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
  history_start_ += drop;
}

// The device holds no more than the program ran ahead of the listener (and at the end, the
// silence after it): twice that leaves as much again to spare.
uint64_t DeviceOutput::history_keep() const {
  return 2 * parts_.renderer.sample_at(parts_.timing.ahead_clocks);
}

// Our own measure of what was heard tells when the last sample is out; a drain would add the
// server's round trip and its period on top.
uint64_t DeviceOutput::end_at(uint64_t t) {
  ended_ = true;
  // Changes made at t itself are final now: render them and the last step's tail.
  parts_.renderer.render_until(parts_.timeline, t + 1);
  parts_.renderer.end_at(t + 1);
  reached_ = std::max(reached_, t + 1);
  give(true);
  const uint64_t last = parts_.renderer.clocks_at(sent_);
  forget_heard(kTailPadding);
  history_.insert(history_.end(), kTailPadding, 0);
  give(true);
  if (!failed_ && sink_.ending) sink_.ending(sink_.state);
  return last;
}

bool DeviceOutput::settle() {
  if (failed_ || !sink_.settle || sink_.settle(sink_.state)) return !failed_;
  fail(false);
  return false;
}

void DeviceOutput::silence() {
  if (failed_ || !open_) return;
  const int64_t pending = sink_.pending(sink_.state);
  sink_.drop(sink_.state);
  if (pending > 0) {
    // What was dropped unheard is played again on resume, from what is kept.
    const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(pending), sent_ - history_start_);
    sent_ -= back;
  }
  heard_.set_last(parts_.renderer.clocks_at(sent_));
}

// What the stop dropped unheard is given again at once: once the program has ended, nothing else
// would give it, and the end would wait for it without end.
void DeviceOutput::resume() {
  heard_.restart(parts_.clock.now_ns());
  give(true);
}

}  // namespace host::sound
