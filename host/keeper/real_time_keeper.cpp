#include "host/keeper/real_time_keeper.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/keeper/clock_output.h"
#include "host/keeper/device_output.h"
#include "host/keeper/file_output.h"

namespace host::sound {

std::unique_ptr<Output> output_for(KeeperParts& parts, const SoundSink& sink) {
  if (!sink.write) return nullptr;
  if (sink.real_time) return std::make_unique<DeviceOutput>(parts, sink);
  return std::make_unique<FileOutput>(parts, sink);
}

RealTimeKeeper::RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases, OsTime& clock,
                               KeeperTiming timing)
    : parts_(sink.rate_samples, releases, clock, timing), output_(output_for(parts_, sink)) {
  if (!output_) output_ = std::make_unique<ClockOutput>(parts_);
  output_->take_over(0, clock.now_ns());
}

RealTimeKeeper::RealTimeKeeper(OutputOpener opener, uint32_t rate_samples,
                               std::function<void(const std::string&)> say,
                               ReleaseQueue& releases, OsTime& clock, KeeperTiming timing)
    : RealTimeKeeper(SoundSink{.rate_samples = rate_samples}, releases, clock, timing) {
  opener_ = std::move(opener);
  parts_.say = std::move(say);
}

RealTimeKeeper::RealTimeKeeper(SinkOpener opener, uint32_t rate_samples,
                               std::function<void(const std::string&)> say,
                               ReleaseQueue& releases, OsTime& clock, KeeperTiming timing)
    : RealTimeKeeper(
          OutputOpener([opener = std::move(opener)](KeeperParts& parts, std::string& note) {
            return output_for(parts, opener(note));
          }),
          rate_samples, std::move(say), releases, clock, timing) {}

RealTimeKeeper::~RealTimeKeeper() = default;

void RealTimeKeeper::speaker_changed(const pc::SpeakerChange& change) {
  parts_.timeline.change(change.output);
  parts_.last_change = change;
  if (change.output.start_level != 0 || !change.output.constant()) sound_started_ = true;
  output_->changed(change);
}

void RealTimeKeeper::open_when_due() {
  if (!opener_) return;
  if (sound_started_) open_output();
  else if (opening_) opening_();
}

void RealTimeKeeper::open_output() {
  opening_ = nullptr;
  std::string note;
  const uint64_t heard_before = output_->listen().clocks;
  std::unique_ptr<Output> opened = std::exchange(opener_, nullptr)(parts_, note);
  if (!note.empty() && parts_.say) parts_.say(note);
  const uint64_t now = parts_.clock.now_ns();
  if (opened) {
    opened->take_over(output_->listen().clocks, now);
    output_ = std::move(opened);
    hold_from_ = 0;
    return;
  }
  // A server that kept us waiting before it failed: the message goes on at its pace from
  // here, rather than rushing through what fell due meanwhile.
  output_->take_over(heard_before, now);
}

uint64_t RealTimeKeeper::listen() {
  const Heard heard = output_->listen();
  looked_ns_ = parts_.clock.now_ns();
  if (!heard.lost) return heard.clocks;
  // From here on the monotonic clock carries on from what the listener had heard.
  auto clock = std::make_unique<ClockOutput>(parts_);
  clock->take_over(heard.clocks, parts_.clock.now_ns());
  parts_.lost = true;
  replaced_ = true;
  output_->close();
  output_ = std::move(clock);
  const uint64_t clocks = output_->listen().clocks;
  looked_ns_ = parts_.clock.now_ns();
  return clocks;
}

uint64_t RealTimeKeeper::heard_clocks() { return listen(); }

PaceInput RealTimeKeeper::input(uint64_t heard) const {
  PaceInput in;
  in.heard_clocks = heard;
  in.next_release_clocks = parts_.releases.empty() ? kNeverClocks : parts_.releases.next_time();
  output_->describe(in);
  return in;
}

void RealTimeKeeper::sleep_for(const Pace& pace, bool stalled) {
  // A signal that ended a wait inside a call to the output is acted on before the sleep: it would
  // not end the sleep again.
  parts_.clock.check();
  stall_sleep_ns_ = stall_sleep_ns(stall_sleep_ns_, stalled);
  // Rounded up: a wake a nanosecond short of the target would find it not yet heard.
  const uint64_t ns = std::max(clocks_to_ns(pace.sleep_clocks) + 1, stall_sleep_ns_);
  // From the moment of the look, not from now: what was done since (output released, a device
  // written, a preemption on a busy machine) must not make the wake late. A signal ends the
  // sleep; the loop acts on it at its top.
  if (parts_.clock.wait(-1, 0, looked_ns_ + ns) == kInterrupted) parts_.clock.check();
}

void RealTimeKeeper::advance_to(uint64_t t) {
  if (!begun_) {
    // The message's time begins with the program's first tick, not with the start-up before it.
    begun_ = true;
    output_->take_over(0, parts_.clock.now_ns());
  }
  open_when_due();
  if (t < hold_from_) return;
  look(t);
}

// The one loop: the output takes what the program did, then, until the program may run on, the
// signals that came in are acted on, what is due is released, and the loop sleeps as the pacer
// says.
void RealTimeKeeper::look(uint64_t t) {
  parts_.clock.check();
  output_->reached(t);
  if (const auto on = output_->runs_on_to(t)) {
    hold_from_ = *on;
    return;
  }
  hold_from_ = hold(t, parts_.timing);
}

uint64_t RealTimeKeeper::hold(uint64_t t, const KeeperTiming& timing) {
  for (uint64_t before = kNeverClocks;;) {
    const uint64_t heard = listen();
    parts_.releases.release_before(due_before(input(heard)));
    const Pace pace = pace_program(t, input(heard), timing);
    if (!pace.wait) {
      // Nor is it left for the program's next wait (a key's, which it would not end).
      parts_.clock.check();
      return pace.run_until;
    }
    if (pace.give_all) output_->give_all();
    sleep_for(pace, heard == before);
    before = heard;
  }
}

// The byte leaves when its sound is byte_lead away, so that it leads the sound by no more, and the
// program learns its outcome there. The sound up to it is rendered first: the device plays on
// while the write waits.
void RealTimeKeeper::hold_byte(uint64_t t) {
  if (parts_.timing.byte_lead_clocks == kNeverClocks || finished_) return;
  open_when_due();
  parts_.clock.check();
  output_->reached(t);
  if (output_->runs_on_to(t)) return;  // nobody listens in real time
  hold(t, timing_for_byte(parts_.timing));
}

// Sleeps, releasing output on time, until the listener has heard virtual time target.
void RealTimeKeeper::wait_until_heard(uint64_t target) {
  for (uint64_t before = kNeverClocks;;) {
    const uint64_t heard = listen();
    parts_.releases.release_before(due_before(input(heard)));
    const Pace pace = pace_end(target, input(heard));
    if (!pace.wait) return;
    sleep_for(pace, heard == before);
    before = heard;
  }
}

void RealTimeKeeper::finish(uint64_t t) {
  if (finished_) return;
  open_when_due();
  finished_ = true;
  parts_.clock.check();
  wait_until_heard(output_->end_at(t));
  if (!output_->settle()) listen();
  // An output that failed on the way leaves the clock to reach the end.
  if (replaced_) wait_until_heard(t);
  parts_.releases.release_all();
  output_->close();
  parts_.clock.check();
}

void RealTimeKeeper::flush_output() { parts_.releases.release_all(); }

void RealTimeKeeper::silence_now() { output_->silence(); }

void RealTimeKeeper::resume() {
  output_->resume();
  hold_from_ = 0;  // take up the device again on the next tick
}

}  // namespace host::sound
