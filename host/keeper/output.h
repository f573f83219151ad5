#pragma once
// One output per kind of sound the keeper paces: the monotonic clock alone (no device), a sound
// device, a file, the PC speaker's events. Each holds what only it needs and answers the few
// questions of the keeper's loop; the keeper chooses one at the start and replaces it when it
// fails (a device hands over to the clock, carried on from its last reading).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/keeper/pacer.h"
#include "host/keeper/release_queue.h"
#include "host/render/speaker_renderer.h"
#include "host/render/speaker_timeline.h"
#include "host/time/os_time.h"
#include "pc/host_ports.h"

namespace host::sound {

// What every output works with: the record of what the speaker did, its rendering, the output
// that waits for its moment, the clock, and how a note reaches the user.
struct KeeperParts {
  KeeperParts(uint32_t rate_samples, ReleaseQueue& release_queue, OsTime& os_time,
              KeeperTiming keeper_timing)
      : renderer(rate_samples), releases(release_queue), clock(os_time), timing(keeper_timing) {}

  SpeakerTimeline timeline;
  SpeakerRenderer renderer;
  ReleaseQueue& releases;
  OsTime& clock;
  KeeperTiming timing;
  std::function<void(const std::string&)> say;
  pc::SpeakerChange last_change{};  // what the speaker does now, for an output opened late
  bool lost = false;                // the sound stopped part way
  bool told = false;

  // The sound stopped: said once, so that the user knows why, or that a file is incomplete.
  void lose(const std::string& note) {
    lost = true;
    if (told || !say || note.empty()) return;
    told = true;
    say(note);
  }
};

// What the listener has heard, as virtual time. lost: the output has failed, and the clock is to
// carry on from clocks.
struct Heard {
  uint64_t clocks = 0;
  bool lost = false;
};

class Output {
 public:
  virtual ~Output() = default;
  // The listener had heard heard_clocks at now_ns: this output carries on from there (at the
  // first tick, when it is opened, when it takes over from one that failed).
  virtual void take_over(uint64_t heard_clocks, uint64_t now_ns) = 0;
  // The speaker changed (the timeline has it already).
  virtual void changed(const pc::SpeakerChange&) {}
  // The program has reached virtual time t.
  virtual void reached(uint64_t t) = 0;
  // An output nobody listens to in real time (a file) lets the program run on to here.
  virtual std::optional<uint64_t> runs_on_to(uint64_t) const { return std::nullopt; }
  virtual Heard listen() = 0;
  // What the pacer is to know beyond what was heard: what a device holds, an event waiting.
  virtual void describe(PaceInput&) const {}
  // Before a sleep: give the device all that is rendered.
  virtual void give_all() {}
  // The program ended at t: all of it is given; returns the virtual time whose hearing ends the
  // sound.
  virtual uint64_t end_at(uint64_t t) = 0;
  // The end was heard: a device that has not yet said whether it can play says so. False: it
  // cannot (its note is said).
  virtual bool settle() { return true; }
  // A stop or a fatal signal: silent at once. resume() after the continue.
  virtual void silence() = 0;
  virtual void resume() = 0;
  // Lets the device or file go; says why when that fails. Once.
  virtual void close() {}
  // A device that plays the sound (not the clock alone, not a file).
  virtual bool has_device() const { return false; }
};

}  // namespace host::sound
