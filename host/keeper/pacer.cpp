#include "host/keeper/pacer.h"

#include <algorithm>

namespace host::sound {
namespace {

constexpr uint64_t kMinStallSleepNs = 500000;
constexpr uint64_t kMaxStallSleepNs = 4000000;

}  // namespace

uint64_t due_before(const PaceInput& in) {
  if (in.device_until_clocks == kNeverClocks) return in.heard_clocks + 1;
  const uint64_t due = in.heard_clocks + in.sample_clocks + 2;
  return in.device_silent ? std::min(due, in.device_until_clocks) : due;
}

// | the program is           | then                                                          |
// |--------------------------|---------------------------------------------------------------|
// | within `ahead` of heard  | runs on to heard + ahead, with no look in between             |
// | further ahead            | held; sleeps until it is `ahead - slack` ahead, or until the   |
// |                          | next output is due, whichever is first                        |
// | held, the device short   | the device is given all first, so it holds min_hold on waking |
Pace pace_program(uint64_t t, const PaceInput& in, const KeeperTiming& timing) {
  Pace p;
  p.release_before = due_before(in);
  const uint64_t limit = in.heard_clocks + timing.ahead_clocks;
  if (t <= limit) {
    p.run_until = limit + 1;
    return p;
  }
  p.wait = true;
  const uint64_t target =
      std::min(t - timing.ahead_clocks + timing.slack_clocks, in.next_release_clocks);
  p.give_all = in.device_until_clocks != kNeverClocks &&
               in.device_until_clocks < std::max(target, in.heard_clocks) + timing.min_hold_clocks;
  p.sleep_clocks = target > in.heard_clocks ? target - in.heard_clocks : 0;
  // A device's count moves a whole sample at a time: the wake is a sample later, so that it finds
  // the target reached rather than one sample short (a second wake), or the count not moved at all
  // (taken for a stall).
  if (in.device_until_clocks != kNeverClocks) p.sleep_clocks += in.sample_clocks + 1;
  return p;
}

Pace pace_end(uint64_t target, const PaceInput& in) {
  Pace p;
  p.release_before = due_before(in);
  if (in.heard_clocks >= target) return p;
  p.wait = true;
  const uint64_t next = std::min(target, in.next_release_clocks);
  p.sleep_clocks = next > in.heard_clocks ? next - in.heard_clocks : 0;
  return p;
}

bool worth_writing(uint64_t unsent, bool all, const KeeperTiming& timing) {
  return unsent > 0 && (all || unsent >= timing.min_write_samples);
}

KeeperTiming timing_for_lead(const KeeperTiming& base, uint64_t lead_clocks, uint64_t lead_samples) {
  if (lead_clocks <= base.ahead_clocks) return base;
  KeeperTiming t = base;
  t.ahead_clocks = lead_clocks;
  t.slack_clocks = lead_clocks - (base.ahead_clocks - base.slack_clocks);
  t.min_write_samples = std::max(base.min_write_samples, lead_samples / 2);
  return t;
}

KeeperTiming timing_for_byte(const KeeperTiming& base) {
  KeeperTiming t = base;
  t.ahead_clocks = base.byte_lead_clocks;
  t.slack_clocks = 0;
  return t;
}

uint64_t stall_sleep_ns(uint64_t previous, bool stalled) {
  if (!stalled) return 0;
  return std::min(std::max(previous * 2, kMinStallSleepNs), kMaxStallSleepNs);
}

}  // namespace host::sound
