#include "host/sound/real_time_keeper.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "host/monotonic.h"
#include "pc/host_ports.h"

namespace host::sound {
namespace {

// A device is given sound at least this much at a time (in samples), so that a wake for an echo
// does not cost a write of a few samples; it still holds most of `ahead` meanwhile.
constexpr uint64_t kMinWrite = 9600;
// Before a sleep, the device is given all that is rendered if it would otherwise hold less than
// this when the keeper wakes: a late wake under load must not leave it dry.
constexpr uint64_t kMinHoldClocks = pc::kClocksPerSecond / 10;
// The shortest sleep once a device has played nothing since the last wake: a stalled device must
// not make the wait spin. It doubles while the stall lasts, up to the longest, so that a device
// that is slow to start is seen at once and one that has stopped costs few wakes.
constexpr uint64_t kMinSleepNs = 500000;
constexpr uint64_t kMaxStallSleepNs = 4000000;
constexpr size_t kChunk = 16384;
// Silence sent after the end: some servers play only whole periods and hold back a last part
// shorter than one (PipeWire's period can be up to 2048 samples, or more if set so); this much
// lets all that matters out. It is not waited for.
constexpr size_t kTailPadding = 4800;
// A file is rendered in steps of this much virtual time: memory stays small, and the writes
// are few.
constexpr uint64_t kFileStepClocks = pc::kClocksPerSecond / 4;

}  // namespace

RealTimeKeeper::RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases, OsTime& clock, KeeperTiming timing)
    : sink_(sink),
      releases_(releases),
      clock_(clock),
      timing_(timing),
      mode_(!sink.write ? Mode::clock : sink.real_time ? Mode::device : Mode::file),
      renderer_(sink.rate_samples) {
  sink_open_ = sink.write != nullptr;
  base_ns_ = last_heard_ns_ = progress_ns_ = clock_.now_ns();
  if (mode_ == Mode::file) releases_.set_immediate(true);
}

RealTimeKeeper::RealTimeKeeper(SinkOpener opener, uint32_t rate_samples,
                               std::function<void(const std::string&)> say,
                               ReleaseQueue& releases, OsTime& clock, KeeperTiming timing)
    : RealTimeKeeper(SoundSink{.rate_samples = rate_samples}, releases, clock, timing) {
  opener_ = std::move(opener);
  say_ = std::move(say);
}

void RealTimeKeeper::open_when_sound_starts() {
  bool started = false;
  for (const pc::SpeakerSegment& s : timeline_.segments())
    if (s.start_level != 0 || !s.constant()) started = true;
  if (!started) return;
  std::string note;
  const uint64_t asked_ns = clock_.now_ns();
  SoundSink sink = opener_(note);
  opener_ = nullptr;
  if (!note.empty() && say_) say_(note);
  if (!sink.write) {
    // A server that kept us waiting before it failed: the message goes on at its pace from
    // here, rather than rushing through what fell due meanwhile.
    base_ns_ += clock_.now_ns() - asked_ns;
    return;
  }
  sink_ = sink;
  sink_open_ = true;
  mode_ = sink.real_time ? Mode::device : Mode::file;
  // What was due before now, the device plays from its start.
  last_heard_ns_ = progress_ns_ = clock_.now_ns();
  hold_from_ = 0;
  if (mode_ == Mode::file) releases_.set_immediate(true);
}

RealTimeKeeper::~RealTimeKeeper() {
  if (sink_open_ && mode_ == Mode::device) sink_.drop(sink_.state);
  close_sink();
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
  if (mode_ == Mode::file) {
    say_((why.empty() ? std::string("the sound file could not be completed") : why) +
         "; it does not hold the whole message");
  } else {
    say_("the sound device failed" + (why.empty() ? std::string() : " (" + why + ")") +
         "; sending the rest without sound");
  }
}

uint64_t RealTimeKeeper::clocks_to_ns(uint64_t clocks) const {
  return clocks / pc::kClocksPerSecond * kNsPerSecond +
         clocks % pc::kClocksPerSecond * kNsPerSecond / pc::kClocksPerSecond;
}

uint64_t RealTimeKeeper::ns_to_clocks(uint64_t ns) const {
  return ns / kNsPerSecond * pc::kClocksPerSecond +
         ns % kNsPerSecond * pc::kClocksPerSecond / kNsPerSecond;
}

// From here on the monotonic clock carries on from what the listener had heard.
void RealTimeKeeper::lose_device(uint64_t now) {
  base_clocks_ = last_heard_ + ns_to_clocks(now - last_heard_ns_);
  base_ns_ = now;
  tell_lost(false);
  mode_ = Mode::clock;
  lost_ = true;
  close_sink();
  history_.clear();
}

uint64_t RealTimeKeeper::heard_clocks() {
  const uint64_t now = clock_.now_ns();
  if (mode_ == Mode::device) {
    const int64_t pending = sink_.pending(sink_.state);
    if (pending < 0) {
      lose_device(now);
    } else {
      const uint64_t p = static_cast<uint64_t>(pending);
      const uint64_t played = sent_ > p ? sent_ - p : 0;
      const uint64_t heard = renderer_.clocks_at(played);
      if (heard > last_heard_ || p == 0) progress_ns_ = now;
      last_heard_ = heard;
      last_heard_ns_ = now;
      if (p > 0 && now - progress_ns_ > timing_.stall_ns) lose_device(now);
      else return heard;
    }
  }
  if (mode_ == Mode::file) return std::numeric_limits<uint64_t>::max();
  if (paused_) return paused_clocks_;
  return base_clocks_ + ns_to_clocks(now - base_ns_);
}

void RealTimeKeeper::send_ready(bool all) {
  int16_t chunk[kChunk];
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
  if (mode_ != Mode::device) return;
  const uint64_t end = history_start_ + history_.size();
  if (sent_ < end && (all || end - sent_ >= kMinWrite)) {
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
  const uint64_t keep = 2 * renderer_.sample_at(timing_.ahead_clocks) + kChunk;
  if (history_.size() > 2 * keep) {
    const size_t drop = history_.size() - keep;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += drop;
  }
}

void RealTimeKeeper::pump(uint64_t t) {
  if (mode_ == Mode::clock) {
    timeline_.discard_before(t);
    return;
  }
  renderer_.render_until(timeline_, t);
  timeline_.discard_before(t);
  send_ready(false);
}

void RealTimeKeeper::speaker_changed(const pc::SpeakerChange& change) { timeline_.change(change.output); }

void RealTimeKeeper::advance_to(uint64_t t) {
  if (opener_) open_when_sound_starts();
  if (t < hold_from_) return;
  service(t);
}

void RealTimeKeeper::service(uint64_t t) {
  ++services_;
  clock_.check();
  pump(t);
  if (mode_ == Mode::file) {
    hold_from_ = t + kFileStepClocks;
    return;
  }
  uint64_t before = std::numeric_limits<uint64_t>::max();
  for (;;) {
    const uint64_t heard = heard_clocks();
    if (mode_ == Mode::file) return;
    releases_.release_until(due(heard));
    const uint64_t limit = heard + timing_.ahead_clocks;
    if (t <= limit) {
      hold_from_ = limit + 1;
      return;
    }
    uint64_t target = t - timing_.ahead_clocks + timing_.slack_clocks;
    if (!releases_.empty()) target = std::min(target, releases_.next_time());
    if (mode_ == Mode::device && renderer_.clocks_at(sent_) < std::max(target, heard) + kMinHoldClocks)
      send_ready(true);
    sleep_for_clocks(target > heard ? target - heard : 0, heard == before);
    before = heard;
  }
}

// A device tells what was heard in whole samples: what falls within the sample being played is
// due now, rather than after a wake of a few microseconds.
uint64_t RealTimeKeeper::due(uint64_t heard) const {
  return mode_ == Mode::device ? heard + renderer_.clocks_at(1) + 1 : heard;
}

void RealTimeKeeper::sleep_for_clocks(uint64_t clocks, bool stalled) {
  const uint64_t ns = clocks_to_ns(clocks);
  stall_sleep_ns_ = stalled ? std::min(std::max(stall_sleep_ns_ * 2, kMinSleepNs), kMaxStallSleepNs) : 0;
  clock_.wait(-1, 0, clock_.now_ns() + std::max(ns, stall_sleep_ns_));
}

// Sleeps, releasing output on time, until the listener has heard virtual time target.
void RealTimeKeeper::wait_for_heard(uint64_t target) {
  uint64_t before = std::numeric_limits<uint64_t>::max();
  for (;;) {
    const uint64_t heard = heard_clocks();
    if (mode_ == Mode::file) return;
    releases_.release_until(due(heard));
    if (heard >= target) return;
    uint64_t next = target;
    if (!releases_.empty()) next = std::min(next, releases_.next_time());
    sleep_for_clocks(next > heard ? next - heard : 0, heard == before);
    before = heard;
  }
}

void RealTimeKeeper::finish(uint64_t t) {
  if (finished_) return;
  if (opener_) open_when_sound_starts();
  finished_ = true;
  clock_.check();
  if (mode_ != Mode::clock) {
    // Changes made at t itself are final now: render them and the last step's tail.
    renderer_.render_until(timeline_, t + 1);
    renderer_.end_at(t + 1);
    timeline_.discard_before(t + 1);
    send_ready(true);
  }
  // Our own measure of what was heard tells when the last sample is out; a drain would add the
  // server's round trip and its period on top.
  if (mode_ == Mode::device) {
    const uint64_t last = renderer_.clocks_at(sent_);
    history_.insert(history_.end(), kTailPadding, 0);
    send_ready(true);
    if (sink_open_ && sink_.ending) sink_.ending(sink_.state);
    wait_for_heard(last);
  }
  if (mode_ == Mode::clock) wait_for_heard(t);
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
    last_heard_ = renderer_.clocks_at(sent_);
  } else if (mode_ == Mode::clock && !paused_) {
    paused_clocks_ = heard_clocks();
    paused_ = true;
  }
}

void RealTimeKeeper::resume() {
  const uint64_t now = clock_.now_ns();
  if (paused_) {
    base_clocks_ = paused_clocks_;
    base_ns_ = now;
    paused_ = false;
  }
  last_heard_ns_ = progress_ns_ = now;
  hold_from_ = 0;  // take up the device again on the next tick
}

}  // namespace host::sound
