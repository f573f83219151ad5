#pragma once
// The time keeper behind every sound setting. With a device, the device's consumption of samples
// is the clock; with none, the monotonic clock; with a file, there is no clock and everything is
// released as it comes. Virtual time runs ahead of what the listener hears by up to `ahead`,
// and output waits in the release queue until its moment is heard.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/release_queue.h"
#include "host/sound/os_time.h"
#include "host/sound/sound_sink.h"
#include "host/sound/speaker_renderer.h"
#include "host/sound/time_keeper.h"

namespace host::sound {

struct KeeperTiming {
  uint64_t ahead_clocks = 596590;  // 500 ms: how far the program may run ahead of the listener
  uint64_t slack_clocks = 477272;  // 400 ms: how far it runs on each wake before holding again
  uint64_t stall_ns = 2000000000;  // a device that plays nothing for this long has failed
};

// Opens the device when the first sound is due. A sink without write: none could be opened, and
// note says why, for the user.
using SinkOpener = std::function<SoundSink(std::string& note)>;

class RealTimeKeeper : public TimeKeeper {
 public:
  // A sink without write: no device, the monotonic clock paces.
  RealTimeKeeper(const SoundSink& sink, ReleaseQueue& releases,
                 OsTime& clock, KeeperTiming timing = {});
  // The device is opened only once the speaker first moves, so a run without sound (the usage
  // screen, an early error) takes none; until then the clock paces. say: how a note is shown.
  RealTimeKeeper(SinkOpener opener, uint32_t rate_samples, std::function<void(const std::string&)> say,
                 ReleaseQueue& releases, OsTime& clock,
                 KeeperTiming timing = {});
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
  bool device_opened() const { return !opener_; }
  bool sound_lost() const { return lost_; }
  // How a note for the user is shown, when the sound fails part way.
  void set_say(std::function<void(const std::string&)> say) { say_ = std::move(say); }
  uint64_t services() const { return services_; }
  const SpeakerRenderer& renderer() const { return renderer_; }

 private:
  enum class Mode { device, file, clock };
  void open_when_sound_starts();
  void service(uint64_t t);
  void pump(uint64_t t);
  void send_ready(bool all);
  void sleep_for_clocks(uint64_t clocks, bool stalled);
  uint64_t due(uint64_t heard) const;
  void lose_device(uint64_t now_ns);
  void tell_lost(bool at_close);
  void close_sink();
  uint64_t clocks_to_ns(uint64_t clocks) const;
  uint64_t ns_to_clocks(uint64_t ns) const;
  void wait_for_heard(uint64_t target_clocks);

  SinkOpener opener_;
  std::function<void(const std::string&)> say_;
  SoundSink sink_;
  SpeakerTimeline timeline_;
  ReleaseQueue& releases_;
  OsTime& clock_;
  KeeperTiming timing_;
  Mode mode_;
  SpeakerRenderer renderer_;

  uint64_t hold_from_ = 0;  // advance_to does nothing before this virtual time
  // Counts the silences: a signal taken inside a sink's wait may silence the device under a write.
  uint64_t silences_ = 0;
  bool sink_open_ = false;
  bool finished_ = false;
  bool lost_ = false;
  bool told_ = false;
  uint64_t services_ = 0;

  // Device: samples rendered, kept until heard so a stop can play them again later.
  std::vector<int16_t> history_;
  uint64_t history_start_ = 0;  // sample index of history_[0]
  uint64_t sent_ = 0;           // samples given to the device
  uint64_t last_heard_ = 0;
  uint64_t last_heard_ns_ = 0;
  uint64_t progress_ns_ = 0;    // when the device last played something
  uint64_t stall_sleep_ns_ = 0; // the last sleep while the device played nothing

  // Clock mode: virtual time base_clocks_ was heard at real time base_ns_.
  uint64_t base_clocks_ = 0;
  uint64_t base_ns_ = 0;
  bool paused_ = false;
  uint64_t paused_clocks_ = 0;
};

}  // namespace host::sound
