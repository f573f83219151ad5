/*
 * Works out how far the listener has got in virtual time. MonotonicHeard adds the time elapsed to
 * a base point, while DeviceHeard converts the samples played through the renderer and watches
 * that the figure keeps moving.
 */
#include "host/sound/heard_clock.h"

#include "host/monotonic.h"
#include "pc/host_ports.h"

namespace host::sound {

// Whole seconds and the remainder are converted apart, so that the product stays small for long
// times.
uint64_t clocks_to_ns(uint64_t clocks) {
  return clocks / pc::kClocksPerSecond * kNsPerSecond +
         clocks % pc::kClocksPerSecond * kNsPerSecond / pc::kClocksPerSecond;
}

uint64_t ns_to_clocks(uint64_t ns) {
  return ns / kNsPerSecond * pc::kClocksPerSecond +
         ns % kNsPerSecond * pc::kClocksPerSecond / kNsPerSecond;
}

void MonotonicHeard::start(uint64_t clocks, uint64_t now_ns) {
  base_clocks_ = clocks;
  base_ns_ = now_ns;
  paused_ = false;
}

uint64_t MonotonicHeard::heard(uint64_t now_ns) const {
  if (paused_) return paused_clocks_;
  return base_clocks_ + (now_ns > base_ns_ ? ns_to_clocks(now_ns - base_ns_) : 0);
}

void MonotonicHeard::pause(uint64_t now_ns) {
  if (paused_) return;
  // Must come before paused_ is set, or heard() would return the old frozen value.
  paused_clocks_ = heard(now_ns);
  paused_ = true;
}

void MonotonicHeard::resume(uint64_t now_ns) {
  if (!paused_) return;
  start(paused_clocks_, now_ns);
}

void DeviceHeard::restart(uint64_t now_ns) { last_ns_ = progress_ns_ = now_ns; }

DeviceHeard::Reading DeviceHeard::read(uint64_t now_ns, uint64_t sent, uint64_t pending,
                                       const SpeakerRenderer& renderer) {
  const uint64_t played = sent > pending ? sent - pending : 0;
  const uint64_t heard = renderer.clocks_at(played);
  // An empty device counts as progress, so only sound held and not played can become a stall.
  if (heard > last_clocks_ || pending == 0) progress_ns_ = now_ns;
  last_clocks_ = heard;
  last_ns_ = now_ns;
  return {heard, pending > 0 && now_ns - progress_ns_ > stall_ns_};
}

}  // namespace host::sound
