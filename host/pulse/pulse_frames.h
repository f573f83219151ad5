#pragma once
// The server's byte stream cut into frames. Bytes come in as the socket gives them, split
// anywhere; a frame is handed out only once all of it is in, and a header that no server can
// send marks the stream broken for good.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/pulse/pulse_protocol.h"

namespace host::sound::pulse {

struct Frame {
  FrameHeader header;
  const uint8_t* body = nullptr;  // header.length bytes, valid until the next add()
};

enum class FrameStatus { frame, incomplete, broken };

class FrameReader {
 public:
  void add(const uint8_t* data, size_t n);
  FrameStatus next(Frame& f);
  // Bytes held that are not yet a whole frame.
  size_t held() const { return in_.size() - at_; }

 private:
  std::vector<uint8_t> in_;
  size_t at_ = 0;  // where the next frame starts
  bool broken_ = false;
};

}  // namespace host::sound::pulse
