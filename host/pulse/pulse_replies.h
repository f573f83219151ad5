#pragma once
// What a PulseAudio server says to one playback client, taken apart and checked against what is
// possible. Each parser reads a command's values after its command and tag, and refuses a value
// out of place, out of range or left over: a server that says the impossible is taken for broken,
// never believed.
#include <cstddef>
#include <cstdint>

namespace host::sound::pulse {

struct ServerCommand {
  uint32_t command = 0;
  uint32_t tag = 0;
  const uint8_t* values = nullptr;  // what follows the command and its tag
  size_t size = 0;
};
bool parse_command(const uint8_t* body, size_t n, ServerCommand& c);

// ERROR: the server's code, never 0.
bool parse_error(const uint8_t* values, size_t n, uint32_t& code);
// AUTH: the protocol version the server speaks, its flag bits taken off.
bool parse_auth_reply(const uint8_t* values, size_t n, uint32_t& version);
bool parse_client_name_reply(const uint8_t* values, size_t n);

// What the stream was asked to be.
struct StreamRequest {
  uint8_t format = 0;
  uint8_t channels = 0;
  uint32_t rate = 0;
};
// CREATE_PLAYBACK_STREAM, as servers of protocol 21 and later answer it: the channel the audio
// goes on, which can be neither the command channel nor a stream of another format.
bool parse_create_reply(const uint8_t* values, size_t n, const StreamRequest& asked,
                        uint32_t& channel);

// Where a stream stands, from GET_PLAYBACK_LATENCY.
struct Latency {
  uint64_t sink_usec = 0;      // what the sink holds beyond the stream's queue
  bool playing = false;
  uint64_t queued_bytes = 0;   // written and not yet read by the sink; 0 once it ran dry
  uint64_t underrun_bytes = 0; // silence played since it ran dry (all ones: never played)
  // The time of day the client sent with its request, given back, and the server's own when it
  // took these figures, in microseconds.
  uint64_t asked_usec = 0;
  uint64_t taken_usec = 0;
};
// sent_bytes: all that was written on the stream; nothing more can be queued.
bool parse_latency_reply(const uint8_t* values, size_t n, uint64_t sent_bytes, Latency& l);
// No sink holds more than this (the server's own limit is 10 s).
constexpr uint64_t kLongestSinkUsec = 10000000;

// A message the server sends by itself about a stream: the stream's channel.
bool parse_stream_message(const uint8_t* values, size_t n, uint32_t& channel);

// Whether a stream that began elapsed_ns ago can have played heard_samples at rate: a sound card
// keeps to real time within a fraction of a percent, and a server's count of what its sink holds
// is off by a period or so.
bool possible_heard(uint64_t heard_samples, uint64_t elapsed_ns, uint32_t rate);

}  // namespace host::sound::pulse
