#include "host/keeper/real_time_keeper.h"

#include <algorithm>
#include <string>

#include "pc/host_ports.h"

namespace host::sound {
namespace {

constexpr size_t kChunk = 16384;
// Silence sent after the end: some servers play only whole periods and hold back a last part
// shorter than one (PipeWire's period can be up to 2048 samples, or more if set so); this much
// lets all that matters out. It is not waited for.
constexpr size_t kTailPadding = 4800;
// A file is rendered in steps of this much virtual time: memory stays small, and the writes
// are few.
constexpr uint64_t kFileStepClocks = pc::kClocksPerSecond / 4;

}  // namespace

RealTimeKeeper::RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases, OsTime& clock,
                               KeeperTiming timing)
    : sink_(sink),
      releases_(releases),
      clock_(clock),
      timing_(timing),
      mode_(!sink.write ? Mode::clock : sink.real_time ? Mode::device : Mode::file),
      renderer_(sink.rate_samples),
      device_(timing.stall_ns) {
  sink_open_ = sink.write != nullptr;
  const uint64_t now = clock_.now_ns();
  monotonic_.start(0, now);
  device_.restart(now);
  if (mode_ == Mode::file) releases_.set_immediate(true);
}

RealTimeKeeper::RealTimeKeeper(SinkOpener opener, uint32_t rate_samples,
                               std::function<void(const std::string&)> say,
                               ReleaseQueue& releases, OsTime& clock, KeeperTiming timing)
    : RealTimeKeeper(SoundSink{.rate_samples = rate_samples}, releases, clock, timing) {
  opener_ = std::move(opener);
  say_ = std::move(say);
}

RealTimeKeeper::~RealTimeKeeper() {
  if (sink_open_ && mode_ == Mode::device) sink_.drop(sink_.state);
  close_sink();
}

void RealTimeKeeper::speaker_changed(const pc::SpeakerChange& change) {
  timeline_.change(change.output);
  if (change.output.start_level != 0 || !change.output.constant()) sound_started_ = true;
}

void RealTimeKeeper::open_device() {
  std::string note;
  const uint64_t asked_ns = clock_.now_ns();
  SoundSink sink = opener_(note);
  opener_ = nullptr;
  if (!note.empty() && say_) say_(note);
  if (!sink.write) {
    // A server that kept us waiting before it failed: the message goes on at its pace from
    // here, rather than rushing through what fell due meanwhile.
    monotonic_.hold_back(clock_.now_ns() - asked_ns);
    return;
  }
  sink_ = sink;
  sink_open_ = true;
  mode_ = sink.real_time ? Mode::device : Mode::file;
  if (sink.lead_frames)
    timing_ = timing_for_lead(timing_, renderer_.clocks_at(sink.lead_frames), sink.lead_frames);
  // Room for all the history is taken at once: growing it would copy it and touch new memory
  // while the message plays.
  if (mode_ == Mode::device) history_.reserve(2 * history_keep() + timing_.min_write_samples + kChunk);
  // What was due before now, the device plays from its start.
  device_.restart(clock_.now_ns());
  hold_from_ = 0;
  if (mode_ == Mode::file) releases_.set_immediate(true);
}

void RealTimeKeeper::close_sink() {
  if (!sink_open_) return;
  sink_open_ = false;
  if (!sink_.close(sink_.state)) {
    lost_ = true;
    tell_lost(true);
  }
}

// Once: the sound stopped, and the user would otherwise not know why it did, or that a file is
// incomplete.
void RealTimeKeeper::tell_lost(bool at_close) {
  if (told_ || !say_) return;
  told_ = true;
  std::string why = !at_close && sink_.error ? sink_.error(sink_.state) : std::string();
  if (why.empty()) why = stalled_why_;
  if (mode_ == Mode::file) {
    say_((why.empty() ? std::string("the sound file could not be completed") : why) +
         "; it does not hold the whole message");
  } else {
    // At the end there is no rest to send: the device failed while the last sound was due.
    say_("the sound device failed" + (why.empty() ? std::string() : " (" + why + ")") +
         (finished_ ? "" : "; sending the rest without sound"));
  }
}

// From here on the monotonic clock carries on from what the listener had heard.
void RealTimeKeeper::lose_device(uint64_t now) {
  monotonic_.start(device_.last_clocks() + ns_to_clocks(now - device_.last_ns()), now);
  tell_lost(false);
  mode_ = Mode::clock;
  lost_ = true;
  close_sink();
  history_.clear();
}

RealTimeKeeper::Heard RealTimeKeeper::listen() {
  const uint64_t now = clock_.now_ns();
  switch (mode_) {
    case Mode::file: return {kFileHeard, false};
    case Mode::clock: return {monotonic_.heard(now), false};
    case Mode::device: break;
  }
  const int64_t pending = sink_.pending(sink_.state);
  if (pending < 0) return {0, true};
  const DeviceHeard::Reading r =
      device_.read(now, sent_, static_cast<uint64_t>(pending), renderer_);
  if (r.action == DeviceHeard::Action::catch_up) catch_up(r.heard_clocks, now, pending > 0);
  if (r.action == DeviceHeard::Action::give_up)
    stalled_why_ = "it played nothing for " + std::to_string(timing_.stall_ns / 1000000000) + " s";
  return {r.heard_clocks, r.action == DeviceHeard::Action::give_up};
}

// The device that stopped taking sound plays again, or ran dry, behind the listener: what it still
// holds is dropped and it goes on from what is due now, so the sound keeps in step with the echo;
// what it missed is not heard.
// The program may not have rendered that far yet (a wait on the device held it): the device is
// then given sound from there once it is rendered.
void RealTimeKeeper::catch_up(uint64_t listener, uint64_t now, bool holds_sound) {
  if (holds_sound) sink_.drop(sink_.state);
  sent_ = std::max(renderer_.sample_at(listener), history_start_);
  device_.caught_up(renderer_.clocks_at(sent_), now);
}

uint64_t RealTimeKeeper::heard_clocks() {
  Heard heard = listen();
  if (heard.lost) {
    lose_device(clock_.now_ns());
    heard = listen();
  }
  return heard.clocks;
}

PaceInput RealTimeKeeper::input(uint64_t heard) const {
  PaceInput in;
  in.heard_clocks = heard;
  in.next_release_clocks = releases_.empty() ? kNeverClocks : releases_.next_time();
  if (mode_ == Mode::device) {
    in.device_until_clocks = renderer_.clocks_at(sent_);
    in.sample_clocks = renderer_.clocks_at(1);
  }
  return in;
}

// A device is rendered for only once a write is due: a wake for an echo then renders nothing, and
// each write renders what it sends in one go.
void RealTimeKeeper::give_device(bool all) {
  if (mode_ == Mode::device && !all) {
    const uint64_t due = renderer_.sample_at(reached_);
    if (due <= sent_ || !worth_writing(due - sent_, false, timing_)) return;
  }
  // A chunk at a time, so that the samples being made stay in the cache until they are read.
  const uint64_t piece = renderer_.clocks_at(kChunk);
  int16_t chunk[kChunk];
  for (uint64_t at = renderer_.rendered_clocks();;) {
    at = std::min(reached_, at + piece);
    renderer_.render_until(timeline_, at);
    for (;;) {
      const size_t got = renderer_.read(chunk, kChunk);
      if (got == 0) break;
      if (mode_ == Mode::file) {
        if (sink_open_ && !sink_.write(sink_.state, chunk, got)) {
          tell_lost(false);
          lost_ = true;
          close_sink();
        }
      } else if (mode_ == Mode::device) {
        history_.insert(history_.end(), chunk, chunk + got);
      }
    }
    if (at >= reached_) break;
  }
  timeline_.discard_before(reached_);
  if (mode_ != Mode::device) return;
  const uint64_t end = history_start_ + history_.size();
  if (sent_ < end && !device_.behind()) {
    const size_t from = static_cast<size_t>(sent_ - history_start_);
    const uint64_t silences = silences_;
    if (!sink_.write(sink_.state, history_.data() + from, history_.size() - from)) {
      lose_device(clock_.now_ns());
      return;
    }
    // Silenced within the write: what it had not written yet is given again on resume.
    if (silences == silences_) sent_ = end;
  }
  // Keep what the device may still hold, so that a stop can give it back.
  const uint64_t keep = history_keep();
  if (history_.size() > 2 * keep && sent_ > history_start_) {
    // Never what is still to be sent (a device behind the listener is given nothing for a while).
    const size_t drop = static_cast<size_t>(
        std::min<uint64_t>(history_.size() - keep, sent_ - history_start_));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += drop;
  }
}

uint64_t RealTimeKeeper::history_keep() const {
  return 2 * renderer_.sample_at(timing_.ahead_clocks) + kChunk;
}

void RealTimeKeeper::render_to(uint64_t t) {
  reached_ = std::max(reached_, t);
  if (mode_ == Mode::clock)
    timeline_.discard_before(t);
  else
    give_device(false);
}

void RealTimeKeeper::sleep_for(const Pace& pace, bool stalled) {
  stall_sleep_ns_ = stall_sleep_ns(stall_sleep_ns_, stalled);
  const uint64_t ns = std::max(clocks_to_ns(pace.sleep_clocks), stall_sleep_ns_);
  clock_.wait(-1, 0, clock_.now_ns() + ns);
}

void RealTimeKeeper::advance_to(uint64_t t) {
  if (!begun_) {
    // The message's time begins with the program's first tick, not with the start-up before it.
    begun_ = true;
    const uint64_t now = clock_.now_ns();
    monotonic_.start(0, now);
    device_.restart(now);
  }
  if (opener_ && sound_started_) open_device();
  if (t < hold_from_) return;
  look(t);
}

// The one loop: render what the program did, then, until it may run on, release what is due and
// sleep as the pacer says.
void RealTimeKeeper::look(uint64_t t) {
  clock_.check();
  render_to(t);
  if (mode_ == Mode::file) {
    hold_from_ = t + kFileStepClocks;
    return;
  }
  uint64_t before = kNeverClocks;
  for (;;) {
    const Heard heard = listen();
    if (heard.lost) {
      lose_device(clock_.now_ns());
      continue;
    }
    releases_.release_until(due_clocks(input(heard.clocks)));
    const Pace pace = pace_program(t, input(heard.clocks), timing_);
    if (!pace.wait) {
      hold_from_ = pace.run_until;
      return;
    }
    if (pace.give_all) give_device(true);
    sleep_for(pace, heard.clocks == before);
    before = heard.clocks;
  }
}

// Sleeps, releasing output on time, until the listener has heard virtual time target.
void RealTimeKeeper::wait_until_heard(uint64_t target) {
  uint64_t before = kNeverClocks;
  for (;;) {
    const Heard heard = listen();
    if (heard.lost) {
      lose_device(clock_.now_ns());
      continue;
    }
    if (mode_ == Mode::file) return;
    releases_.release_until(due_clocks(input(heard.clocks)));
    const Pace pace = pace_end(target, input(heard.clocks));
    if (!pace.wait) return;
    sleep_for(pace, heard.clocks == before);
    before = heard.clocks;
  }
}

void RealTimeKeeper::finish(uint64_t t) {
  if (finished_) return;
  if (opener_ && sound_started_) open_device();
  finished_ = true;
  clock_.check();
  if (mode_ != Mode::clock) {
    // Changes made at t itself are final now: render them and the last step's tail.
    renderer_.render_until(timeline_, t + 1);
    renderer_.end_at(t + 1);
    timeline_.discard_before(t + 1);
    give_device(true);
  }
  // Our own measure of what was heard tells when the last sample is out; a drain would add the
  // server's round trip and its period on top.
  if (mode_ == Mode::device) {
    const uint64_t last = renderer_.clocks_at(sent_);
    history_.insert(history_.end(), kTailPadding, 0);
    give_device(true);
    if (sink_open_ && sink_.ending) sink_.ending(sink_.state);
    wait_until_heard(last);
    if (mode_ == Mode::device && sink_open_ && sink_.settle && !sink_.settle(sink_.state))
      lose_device(clock_.now_ns());
  }
  if (mode_ == Mode::clock) wait_until_heard(t);
  close_sink();
  releases_.release_all();
}

void RealTimeKeeper::flush_output() { releases_.release_all(); }

void RealTimeKeeper::silence_now() {
  ++silences_;
  if (mode_ == Mode::device && sink_open_) {
    const int64_t pending = sink_.pending(sink_.state);
    sink_.drop(sink_.state);
    if (pending > 0) {
      // What was dropped unheard is played again on resume, from what is kept.
      const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(pending), sent_ - history_start_);
      sent_ -= back;
    }
    device_.set_last(renderer_.clocks_at(sent_));
  } else if (mode_ == Mode::clock) {
    monotonic_.pause(clock_.now_ns());
  }
}

void RealTimeKeeper::resume() {
  const uint64_t now = clock_.now_ns();
  monotonic_.resume(now);
  device_.restart(now);
  hold_from_ = 0;  // take up the device again on the next tick
}

}  // namespace host::sound
