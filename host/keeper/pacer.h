#pragma once
// The pacing of the real-time side, as arithmetic only: from where the program is (virtual time),
// what the listener has heard, and what the device holds, it decides how far the program may run
// on, what output is due, whether the device is to be given all that is rendered, and how long to
// sleep. No clock, no device: each decision is tested as a table.
#include <cstdint>
#include <limits>

#include "pc/host_ports.h"

namespace host::sound {

constexpr uint64_t kNeverClocks = std::numeric_limits<uint64_t>::max();

struct KeeperTiming {
  uint64_t ahead_clocks = 596590;  // 500 ms: how far the program may run ahead of the listener
  uint64_t slack_clocks = 477272;  // 400 ms: how far it runs on each wake before holding again
  uint64_t stall_ns = 2000000000;  // a device that plays nothing for this long has failed
  // Before a sleep, the device is given all that is rendered if it would otherwise hold less than
  // this when the keeper wakes: a late wake under load must not leave it dry.
  uint64_t min_hold_clocks = pc::kClocksPerSecond / 10;
  // A device is given sound at least this much at a time (in samples), so that a wake for an
  // echo does not cost a write of a few samples; it still holds most of `ahead` meanwhile.
  uint64_t min_write_samples = 9600;
  // A byte for a redirected output waits at its write until it is no more than this ahead of what
  // was heard (kNeverClocks: it never waits). Nothing else the program does is seen outside but
  // the sound, so only the write is held, not the program's pace.
  uint64_t byte_lead_clocks = kNeverClocks;
};

// The timing a write waits by: the program is held until the byte is byte_lead ahead, no closer.
KeeperTiming timing_for_byte(const KeeperTiming& base);

// For a device that is best kept further ahead of the listener than by default (a plugin whose
// every write costs wakes of its own thread): the program runs lead_clocks ahead, wakes to run on
// as far short of that as by default, and writes half of it at a time.
KeeperTiming timing_for_lead(const KeeperTiming& base, uint64_t lead_clocks, uint64_t lead_samples);

// What the loop knows when it looks.
struct PaceInput {
  uint64_t heard_clocks = 0;
  uint64_t next_release_clocks = kNeverClocks;  // the first output waiting, if any
  // A device: the end of what it has been given (kNeverClocks: none, or no device), and the
  // length of one of its samples: what falls within the sample being played is due now, rather
  // than after a wake of a few microseconds.
  uint64_t device_until_clocks = kNeverClocks;
  uint64_t sample_clocks = 0;
  // A device that has not yet begun to play: of what it was not given (from device_until_clocks
  // on), nothing can have been heard; what it was given, it may begin to play at any moment.
  bool device_silent = false;
};

struct Pace {
  uint64_t release_before = 0;  // output due before this goes out now
  bool wait = false;            // the program is held (or the end not yet heard)
  uint64_t run_until = 0;       // !wait: the program runs on up to here before the next look
  bool give_all = false;        // wait: give the device all that is rendered before sleeping
  uint64_t sleep_clocks = 0;    // wait: heard time until the next look
};

// Output due before this goes out now.
uint64_t due_before(const PaceInput& in);
// The program has reached virtual time t. The loop releases what is due first, and then asks with
// the next output that still waits.
Pace pace_program(uint64_t t, const PaceInput& in, const KeeperTiming& timing);
// The program has ended; the loop waits until the listener has heard target.
Pace pace_end(uint64_t target, const PaceInput& in);

// Whether what is rendered and not yet given is given now. all: whatever there is.
bool worth_writing(uint64_t unsent_samples, bool all, const KeeperTiming& timing);

// The sleep once a device has played nothing since the last look: it must not make the wait spin.
// It doubles while the stall lasts, up to the longest, so that a device that is slow to start is
// seen at once and one that has stopped costs few wakes. 0 when the device moved.
uint64_t stall_sleep_ns(uint64_t previous_ns, bool stalled);

}  // namespace host::sound
