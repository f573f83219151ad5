/*
 * Feeds a byte string to the PulseAudio frame reader in small pieces and checks what comes out.
 * The first byte sets the piece size and the rest is the stream. Frames on the command channel are
 * parsed as commands, and their values go through the reply parsers. A broken property clears one
 * flag, which is the result.
 */
#include "tests/fuzz/pulse_stream_input.h"

#include <algorithm>

#include "host/pulse/pulse_frames.h"
#include "host/pulse/pulse_protocol.h"
#include "host/pulse/pulse_replies.h"

namespace zingtap_fuzz {
namespace {

namespace pa = host::sound::pulse;

// Every parser gets the same values, whatever the command was. Refusing them is fine; only
// accepted results are checked.
bool replies_hold(const pa::ServerCommand& c, uint64_t sent_bytes) {
  bool held = true;
  uint32_t code = 0, version = 0, channel = 0;
  if (pa::parse_error(c.values, c.size, code)) held &= code != 0;
  if (pa::parse_auth_reply(c.values, c.size, version)) held &= version <= pa::kVersionMask;
  pa::parse_client_name_reply(c.values, c.size);
  const pa::StreamRequest asked{3, 1, 48000};
  if (pa::parse_create_reply(c.values, c.size, asked, channel))
    held &= channel != pa::kCommandChannel;
  pa::Latency l;
  if (pa::parse_latency_reply(c.values, c.size, sent_bytes, l))
    held &= l.queued_bytes <= sent_bytes && l.sink_usec <= pa::kLongestSinkUsec;
  if (pa::parse_stream_message(c.values, c.size, channel)) held &= channel != pa::kCommandChannel;
  return held;
}

}  // namespace

bool pulse_stream_input(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  // From 1 to 23 bytes: a first byte of 45 gives 45 % 23 + 1 = 23. Small pieces split headers and
  // bodies between calls.
  const size_t cut = data[0] % 23 + 1;
  ++data;
  --size;
  pa::FrameReader reader;
  bool held = true;
  bool broken = false;
  size_t whole_bytes = 0;
  for (size_t at = 0; at < size && !broken; at += cut) {
    reader.add(data + at, std::min(cut, size - at));
    pa::Frame f;
    for (pa::FrameStatus st; (st = reader.next(f)) != pa::FrameStatus::incomplete;) {
      if (st == pa::FrameStatus::broken) {
        broken = true;
        break;
      }
      whole_bytes += pa::kHeaderBytes + f.header.length;
      held &= f.header.length <= pa::kLongestFrame && (f.header.flags & pa::kFrameShmMask) == 0;
      if (f.header.channel != pa::kCommandChannel) continue;
      pa::ServerCommand c;
      if (!pa::parse_command(f.body, f.header.length, c)) continue;
      // The values must end exactly where the frame's body ends.
      held &= c.values + c.size == f.body + f.header.length;
      // The frame's offset stands in for what the client has written.
      held &= replies_hold(c, f.header.offset);
      // Nothing heard is always possible, however long or at whatever rate.
      const uint64_t elapsed_ns = uint64_t{c.tag} << 32 | c.command;
      held &= pa::possible_heard(0, elapsed_ns, c.tag);
      // No answer is known for an arbitrary byte count, so the call is only made to run.
      pa::possible_heard(f.header.offset, elapsed_ns, c.tag);
    }
  }
  // Only bytes that came in can have made up the frames handed out.
  held &= whole_bytes + reader.held() <= size || broken;
  return held;
}

}  // namespace zingtap_fuzz
