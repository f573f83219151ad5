/*
 * Appends incoming bytes to one buffer and moves an offset over each whole frame, so a caller
 * repeats next() after add() until no frame comes.
 */
#include "host/pulse/pulse_frames.h"

namespace host::sound::pulse {

void FrameReader::add(const uint8_t* data, size_t n) {
  if (broken_ || n == 0) return;
  // Frames already handed out are dropped here, not in next(), since their bodies point into this
  // buffer.
  if (at_ > 0) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  in_.insert(in_.end(), data, data + n);
}

FrameStatus FrameReader::next(Frame& f) {
  if (broken_) return FrameStatus::broken;
  if (held() < kHeaderBytes) return FrameStatus::incomplete;
  const FrameHeader h = get_header(in_.data() + at_);
  // Longer than the client library takes, or memory this client never shares with the server.
  if (h.length > kLongestFrame || (h.flags & kFrameShmMask) != 0) {
    broken_ = true;
    in_.clear();
    at_ = 0;
    return FrameStatus::broken;
  }
  // The subtraction cannot wrap, as a full header is held by now; at_ stays put, so the same
  // header is read again later.
  if (held() - kHeaderBytes < h.length) return FrameStatus::incomplete;
  f.header = h;
  f.body = in_.data() + at_ + kHeaderBytes;
  at_ += kHeaderBytes + h.length;
  return FrameStatus::frame;
}

}  // namespace host::sound::pulse
