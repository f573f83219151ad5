#pragma once
// The time keeper behind every sound setting: one loop over a pacer (how far the program may run
// ahead of the listener, what is due, how long to sleep) and one output (the monotonic clock, a
// device, a file, the PC speaker's events), which says what the listener has heard. Output for the
// user waits in the release queue until its moment is heard. Signals are acted on at the top of
// the loop, never inside a call to the output.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/keeper/output.h"
#include "host/keeper/pacer.h"
#include "host/keeper/release_queue.h"
#include "host/keeper/time_keeper.h"
#include "host/sink/sound_sink.h"
#include "host/time/os_time.h"

namespace host::sound {

// Opens the output when the first sound is due. Null: none could be opened, and note says why,
// for the user; the clock paces.
using OutputOpener = std::function<std::unique_ptr<Output>(KeeperParts& parts, std::string& note)>;
// The same for a sound sink. A sink without write: none could be opened.
using SinkOpener = std::function<SoundSink(std::string& note)>;

// The output for a sink: a device, a file, or (no write) none.
std::unique_ptr<Output> output_for(KeeperParts& parts, const SoundSink& sink);

class RealTimeKeeper : public TimeKeeper {
 public:
  // A sink without write: no device, the monotonic clock paces.
  RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases, OsTime& clock,
                 KeeperTiming timing = {});
  // The output is opened only once the speaker first moves, so a run without sound (the usage
  // screen, an early error) takes none; until then the clock paces. say: how a note is shown.
  RealTimeKeeper(OutputOpener opener, uint32_t rate_samples,
                 std::function<void(const std::string&)> say, ReleaseQueue& releases,
                 OsTime& clock, KeeperTiming timing = {});
  RealTimeKeeper(SinkOpener opener, uint32_t rate_samples,
                 std::function<void(const std::string&)> say, ReleaseQueue& releases,
                 OsTime& clock, KeeperTiming timing = {});
  ~RealTimeKeeper() override;

  void advance_to(uint64_t time_clocks) override;
  void speaker_changed(const pc::SpeakerChange& change) override;
  void finish(uint64_t time_clocks) override;
  void hold_byte(uint64_t time_clocks) override;
  void flush_output() override;
  void silence_now() override;
  void resume() override;

  // What the listener has heard, as virtual time.
  uint64_t heard_clocks();
  bool has_device() const { return output_->has_device(); }
  bool sound_lost() const { return parts_.lost; }
  // How a note for the user is shown, when the sound fails part way.
  void set_say(std::function<void(const std::string&)> say) { parts_.say = std::move(say); }
  // An opening begun ahead of the output's: moved on, without waiting, at each call until the
  // output is opened.
  void set_opening(std::function<void()> progress) { opening_ = std::move(progress); }

 private:
  void open_output();
  // The output is opened once the speaker has moved; the opening begun moves on until then.
  void open_when_due();
  void look(uint64_t t);
  // Holds the program at t until the pacer lets it run on, and says how far.
  uint64_t hold(uint64_t t, const KeeperTiming& timing);
  // What was heard; an output that failed is replaced by the clock carried on from there.
  uint64_t listen();
  PaceInput input(uint64_t heard) const;
  void sleep_for(const Pace& pace, bool stalled);
  void wait_until_heard(uint64_t target);

  KeeperParts parts_;
  OutputOpener opener_;
  std::function<void()> opening_;
  std::unique_ptr<Output> output_;  // never null
  bool sound_started_ = false;      // the speaker has moved: an output is wanted
  uint64_t hold_from_ = 0;          // advance_to does nothing before this virtual time
  bool finished_ = false;
  bool begun_ = false;               // the program's first tick has come
  bool replaced_ = false;            // an output failed and the clock took over
  uint64_t stall_sleep_ns_ = 0;      // the last sleep while the output played nothing
  uint64_t looked_ns_ = 0;           // the monotonic moment of the last reading of what was heard
};

}  // namespace host::sound
