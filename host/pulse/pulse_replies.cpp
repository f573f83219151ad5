#include "host/pulse/pulse_replies.h"

#include <string>

#include "host/pulse/pulse_protocol.h"

namespace host::sound::pulse {

bool parse_command(const uint8_t* body, size_t n, ServerCommand& c) {
  TagReader r(body, n);
  if (!r.u32(c.command) || !r.u32(c.tag)) return false;
  c.values = body + r.consumed();
  c.size = n - r.consumed();
  return true;
}

bool parse_error(const uint8_t* values, size_t n, uint32_t& code) {
  TagReader r(values, n);
  return r.u32(code) && code != 0 && r.at_end();
}

bool parse_auth_reply(const uint8_t* values, size_t n, uint32_t& version) {
  TagReader r(values, n);
  if (!r.u32(version) || !r.at_end()) return false;
  version &= kVersionMask;
  return true;
}

bool parse_client_name_reply(const uint8_t* values, size_t n) {
  TagReader r(values, n);
  uint32_t client = 0;
  return r.u32(client) && r.at_end();
}

bool parse_create_reply(const uint8_t* values, size_t n, const StreamRequest& asked,
                        uint32_t& channel) {
  TagReader r(values, n);
  uint32_t index = 0, missing = 0, maxlength = 0, tlength = 0, prebuf = 0, minreq = 0;
  uint8_t format = 0, channels = 0, mapped = 0;
  uint32_t rate = 0, sink = 0;
  std::string sink_name;
  bool suspended = false;
  uint64_t sink_usec = 0;
  if (!r.u32(channel) || !r.u32(index) || !r.u32(missing) || !r.u32(maxlength) ||
      !r.u32(tlength) || !r.u32(prebuf) || !r.u32(minreq) ||
      !r.sample_spec(format, channels, rate) || !r.channel_map(mapped) || !r.u32(sink) || !r.string(sink_name) || !r.boolean(suspended) ||
      !r.usec(sink_usec) || !r.format_info() || !r.at_end())
    return false;
  // The stream is ours only as asked for: the samples written are taken as that format.
  return channel != kCommandChannel && index != kInvalidIndex && format == asked.format &&
         channels == asked.channels && mapped == asked.channels && rate == asked.rate;
}

bool parse_latency_reply(const uint8_t* values, size_t n, uint64_t sent_bytes, Latency& l) {
  TagReader r(values, n);
  uint64_t source_usec = 0, playing_bytes = 0;
  int64_t write_index = 0, read_index = 0;
  if (!r.usec(l.sink_usec) || !r.usec(source_usec) || !r.boolean(l.playing) ||
      !r.timeval(l.asked_usec) || !r.timeval(l.taken_usec) || !r.s64(write_index) ||
      !r.s64(read_index) || !r.u64(l.underrun_bytes) || !r.u64(playing_bytes) || !r.at_end())
    return false;
  // Both indices count up from 0; the read index may pass the write index once the stream has
  // run dry. Neither can go below 0, so their difference is always a number.
  if (write_index < 0 || read_index < 0 || l.sink_usec > kLongestSinkUsec) return false;
  l.queued_bytes = write_index > read_index ? static_cast<uint64_t>(write_index - read_index) : 0;
  return l.queued_bytes <= sent_bytes;
}

bool parse_stream_message(const uint8_t* values, size_t n, uint32_t& channel) {
  TagReader r(values, n);
  return r.u32(channel) && channel != kCommandChannel;
}

bool possible_heard(uint64_t heard_samples, uint64_t elapsed_ns, uint32_t rate) {
  const uint64_t elapsed_us = elapsed_ns / 1000;
  const uint64_t played = elapsed_us / 1000000 * rate + elapsed_us % 1000000 * rate / 1000000;
  // A quarter of a second, and half a percent of the time taken.
  const uint64_t slack = rate / 4 + played / 200;
  return heard_samples <= played + slack;
}

}  // namespace host::sound::pulse
