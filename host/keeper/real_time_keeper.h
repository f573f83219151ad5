#pragma once
// The time keeper behind every sound setting: one loop over a pacer (how far the program may run
// ahead of the listener, what is due, how long to sleep), a heard clock for the kind of output
// (a device's own count of what it played, the monotonic clock when there is none, none at all
// for a file), and the sink. Output waits in the release queue until its moment is heard.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/keeper/release_queue.h"
#include "host/keeper/heard_clock.h"
#include "host/time/os_time.h"
#include "host/keeper/pacer.h"
#include "host/sink/sound_sink.h"
#include "host/render/speaker_renderer.h"
#include "host/render/speaker_timeline.h"
#include "host/keeper/time_keeper.h"

namespace host::sound {

// Opens the device when the first sound is due. A sink without write: none could be opened, and
// note says why, for the user.
using SinkOpener = std::function<SoundSink(std::string& note)>;

class RealTimeKeeper : public TimeKeeper {
 public:
  // A sink without write: no device, the monotonic clock paces.
  RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases, OsTime& clock,
                 KeeperTiming timing = {});
  // The device is opened only once the speaker first moves, so a run without sound (the usage
  // screen, an early error) takes none; until then the clock paces. say: how a note is shown.
  RealTimeKeeper(SinkOpener opener, uint32_t rate_samples, std::function<void(const std::string&)> say,
                 ReleaseQueue& releases, OsTime& clock, KeeperTiming timing = {});
  ~RealTimeKeeper() override;

  void advance_to(uint64_t time_clocks) override;
  void speaker_changed(const pc::SpeakerChange& change) override;
  void finish(uint64_t time_clocks) override;
  void flush_output() override;
  void silence_now() override;
  void resume() override;

  // What the listener has heard, as virtual time.
  uint64_t heard_clocks();
  bool has_device() const { return mode_ == Mode::device; }
  bool sound_lost() const { return lost_; }
  // How a note for the user is shown, when the sound fails part way.
  void set_say(std::function<void(const std::string&)> say) { say_ = std::move(say); }

 private:
  enum class Mode { device, file, clock };
  // What the listener has heard now; a device that failed or stalled comes back as lost.
  struct Heard {
    uint64_t clocks = 0;
    bool lost = false;
  };
  void open_device();
  void look(uint64_t t);
  void render_to(uint64_t t);
  void give_device(bool all);
  uint64_t history_keep() const;  // samples of history kept for a stop
  Heard listen();
  PaceInput input(uint64_t heard) const;
  void sleep_for(const Pace& pace, bool stalled);
  void wait_until_heard(uint64_t target);
  void lose_device(uint64_t now_ns);
  void catch_up(uint64_t listener_clocks, uint64_t now_ns, bool holds_sound);
  void tell_lost(bool at_close);
  void close_sink();

  SinkOpener opener_;
  std::function<void(const std::string&)> say_;
  SoundSink sink_;
  SpeakerTimeline timeline_;
  ReleaseQueue& releases_;
  OsTime& clock_;
  KeeperTiming timing_;
  Mode mode_;
  SpeakerRenderer renderer_;
  MonotonicHeard monotonic_;
  DeviceHeard device_;

  bool sound_started_ = false;  // the speaker has moved: a device is wanted
  uint64_t hold_from_ = 0;      // advance_to does nothing before this virtual time
  // Counts the silences: a signal taken inside a sink's wait may silence the device under a write.
  uint64_t silences_ = 0;
  bool sink_open_ = false;
  bool finished_ = false;
  bool begun_ = false;  // the program's first tick has come
  bool lost_ = false;
  bool told_ = false;
  std::string stalled_why_;  // a device given up for playing nothing: what the note says
  uint64_t stall_sleep_ns_ = 0;  // the last sleep while the device played nothing

  // Device: samples rendered, kept until heard so a stop can play them again later.
  std::vector<int16_t> history_;
  uint64_t history_start_ = 0;  // sample index of history_[0]
  uint64_t sent_ = 0;           // samples given to the device
  uint64_t reached_ = 0;        // virtual time the program has reached: rendered up to here when due
};

}  // namespace host::sound
