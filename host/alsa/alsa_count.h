#pragma once
// Where an ALSA stream stands: counted by the clock from the write that started it, and set right
// by the library's delay now and then. Through a plugin each reading takes the plugin's lock and
// may wake its thread, and its first readings are a guess, so the count says when a reading is
// due and the sink reads only then. No library here: tested on a clock of the tests' own.
#include <algorithm>
#include <cstdint>

#include "host/keeper/stream_position.h"
#include "host/time/monotonic.h"

namespace host::sound {

class AlsaCount {
 public:
  // The first reading comes this long after the start, and each next one twice as long after the
  // one before, up to every kReadEveryNs. Through the PulseAudio plugin the delay is the plugin's
  // guess until the server's timing comes a few milliseconds after the start: it counts the time
  // since the stream was made as played (seen 2.4 to 6.8 ms early), then stands still until the
  // server's count catches up with it. Until then the write's return is the better start.
  static constexpr uint64_t kFirstReadNs = kNsPerSecond / 10;
  // A sound card's clock parts from ours by well under a millisecond in this long.
  static constexpr uint64_t kReadEveryNs = 2 * kNsPerSecond;
  // Once all is written, the delay is read on every call when the count says less than this part
  // of a second is left, so that the end is the device's own (the buffer may hold seconds).
  static constexpr int64_t kEndFraction = 5;

  explicit AlsaCount(uint32_t rate_samples) : rate_(rate_samples), position_(rate_samples) {}

  // Opened, dropped or recovered: nothing written plays until a write starts the stream.
  void waits_for_start(uint64_t now_ns) { position_.measure(now_ns, 0, false); }
  bool running() const { return position_.running(); }

  // n samples were written, by a call that returned at now_ns; started: that call started the
  // stream, so that all written is still to be heard as it returns.
  void wrote(int64_t n, bool started, uint64_t now_ns) {
    position_.wrote(n);
    written_ = true;
    if (!started) return;
    position_.measure(now_ns, position_.unheard_at(now_ns));
    written_ = false;
    read_every_ns_ = kFirstReadNs;
  }

  // All is written: from here on the end is read rather than counted.
  void ending() { ending_ = true; }

  // Whether the delay is to be read at now_ns. Not before the start, when nothing plays.
  bool due(uint64_t now_ns) const {
    if (!position_.running()) return false;
    if (now_ns - position_.measured_ns() >= read_every_ns_) return true;
    return ending_ && position_.unheard_at(now_ns) <= rate_ / kEndFraction;
  }

  // The delay the library gave at now_ns. At the end, a value that stops moving is carried on
  // from where it last moved: a plugin may stop short of zero once it runs dry.
  void read(uint64_t now_ns, int64_t delay) {
    const int64_t d = std::max<int64_t>(0, delay);
    if (ending_ && d == position_.measured() && !written_) return;
    position_.measure(now_ns, d);
    read_every_ns_ = std::min(2 * read_every_ns_, kReadEveryNs);
    written_ = false;
  }

  // Samples written and not yet heard at now_ns.
  int64_t unheard(uint64_t now_ns) const { return position_.unheard_at(now_ns); }

 private:
  uint32_t rate_;
  StreamPosition position_;
  bool written_ = false;  // since the last reading
  bool ending_ = false;
  uint64_t read_every_ns_ = kFirstReadNs;
};

}  // namespace host::sound
