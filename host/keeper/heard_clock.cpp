#include "host/keeper/heard_clock.h"

#include "host/time/monotonic.h"
#include "pc/host_ports.h"

namespace host::sound {

uint64_t clocks_to_ns(uint64_t clocks) {
  return clocks / pc::kClocksPerSecond * kNsPerSecond +
         clocks % pc::kClocksPerSecond * kNsPerSecond / pc::kClocksPerSecond;
}

uint64_t ns_to_clocks(uint64_t ns) {
  return ns / kNsPerSecond * pc::kClocksPerSecond +
         ns % kNsPerSecond * pc::kClocksPerSecond / kNsPerSecond;
}

uint64_t clocks_to_ns_up(uint64_t clocks) {
  const uint64_t part = clocks % pc::kClocksPerSecond * kNsPerSecond;
  return clocks / pc::kClocksPerSecond * kNsPerSecond +
         (part + pc::kClocksPerSecond - 1) / pc::kClocksPerSecond;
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

uint64_t MonotonicHeard::moment_of(uint64_t clocks) const {
  if (paused_) return kNever;
  return clocks <= base_clocks_ ? base_ns_ : base_ns_ + clocks_to_ns_up(clocks - base_clocks_);
}

void MonotonicHeard::pause(uint64_t now_ns) {
  if (paused_) return;
  paused_clocks_ = heard(now_ns);
  paused_ = true;
}

void MonotonicHeard::resume(uint64_t now_ns) {
  if (!paused_) return;
  start(paused_clocks_, now_ns);
}

void DeviceHeard::restart(uint64_t now_ns) {
  anchor_clocks_ = last_device_ = last_clocks_;
  anchor_ns_ = last_ns_ = now_ns;
  started_ = false;
  behind_ = false;
}

void DeviceHeard::caught_up(uint64_t clocks, uint64_t now_ns) {
  anchor_clocks_ = last_device_ = last_clocks_ = clocks;
  anchor_ns_ = last_ns_ = now_ns;
  started_ = true;
  behind_ = false;
}

DeviceHeard::Reading DeviceHeard::read(uint64_t now_ns, uint64_t sent, uint64_t pending,
                                       const SpeakerRenderer& renderer) {
  const uint64_t played = sent > pending ? sent - pending : 0;
  const uint64_t device = renderer.clocks_at(played);
  const bool moved = device > last_device_;
  last_device_ = device;
  last_ns_ = now_ns;
  const uint64_t listener = anchor_clocks_ + ns_to_clocks(now_ns > anchor_ns_ ? now_ns - anchor_ns_ : 0);
  Reading r{device, Action::none};
  if (!started_) {
    // A device slow to start plays from its start: the listener begins when it does.
    if (moved) {
      started_ = true;
      anchor_clocks_ = device;
      anchor_ns_ = now_ns;
    } else if (pending > 0 && now_ns - anchor_ns_ > give_up_ns_) {
      r = {listener, Action::give_up};
    }
  } else if (device + kBehindClocks >= listener) {
    // The clock follows a device that runs ahead of it, never one that falls back: a device left
    // dry for a moment (a late wake, a slow answer) has lost that moment, and so has the listener.
    behind_ = false;
    if (device > listener) {
      anchor_clocks_ = device;
      anchor_ns_ = now_ns;
    }
  } else {
    if (!behind_) behind_since_ns_ = now_ns;
    behind_ = true;
    r.heard_clocks = listener;
    // Playing again, or run dry with nothing more given: from here it plays what is due now.
    if (moved || pending == 0) r.action = Action::catch_up;
    else if (now_ns - behind_since_ns_ > give_up_ns_) r.action = Action::give_up;
  }
  last_clocks_ = r.heard_clocks;
  return r;
}

}  // namespace host::sound
