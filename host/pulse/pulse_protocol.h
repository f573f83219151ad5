#pragma once
// The PulseAudio native protocol, as much of it as one playback stream needs: the frames on the
// socket and the tagged values a command is made of. Everything on the wire is big-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host::sound::pulse {

// Commands, numbered as the protocol numbers them.
enum Command : uint32_t {
  kError = 0,
  kReply = 2,
  kCreatePlaybackStream = 3,
  kDeletePlaybackStream = 4,
  kAuth = 8,
  kSetClientName = 9,
  kGetPlaybackLatency = 14,
  kFlushPlaybackStream = 42,
  kRequest = 61,
  kOverflow = 62,
  kUnderflow = 63,
  kPlaybackStreamKilled = 64,
  kPlaybackStreamSuspended = 76,
  kPlaybackStreamMoved = 78,
  kStarted = 86,
  kPlaybackBufferAttrChanged = 94,
};

// The server's error codes that a playback client can meet.
enum Error : uint32_t {
  kErrAccess = 1,
  kErrInvalid = 3,
  kErrNoEntity = 5,
  kErrConnectionRefused = 6,
  kErrProtocol = 7,
  kErrTimeout = 8,
  kErrInternal = 10,
  kErrConnectionTerminated = 11,
  kErrKilled = 12,
  kErrVersion = 17,
  kErrNotSupported = 19,
};
// The text the server's own client library gives for an error code.
std::string error_text(uint32_t error);

constexpr uint32_t kCommandChannel = 0xFFFFFFFF;
constexpr uint32_t kInvalidIndex = 0xFFFFFFFF;
constexpr size_t kHeaderBytes = 20;
// A frame longer than this is taken for a broken stream rather than waited for.
constexpr uint32_t kLongestFrame = 16 * 1024 * 1024;
// Flags in the top bits of the version exchanged at AUTH.
constexpr uint32_t kVersionMask = 0x0000FFFF;
// Flags of a frame that speak of shared memory, which this client never offers.
constexpr uint32_t kFrameShmMask = 0xFF000000;
// The most channels a sample format may have.
constexpr uint8_t kMostChannels = 32;

struct FrameHeader {
  uint32_t length = 0;   // bytes after the header
  uint32_t channel = kCommandChannel;
  uint64_t offset = 0;   // for audio: the seek, relative to the write index
  uint32_t flags = 0;    // for audio: the seek mode in the low byte (0: relative)
};
void put_header(uint8_t* out, const FrameHeader& h);
FrameHeader get_header(const uint8_t* in);

// A command frame, header included, built up value by value.
class TagWriter {
 public:
  TagWriter(uint32_t command, uint32_t tag);
  void u8(uint8_t v);
  void u32(uint32_t v);
  void boolean(bool v);
  void string(const char* s);  // nullptr: the null string
  void arbitrary(const void* data, size_t n);
  void timeval(uint32_t sec, uint32_t usec);
  void sample_spec(uint8_t format, uint8_t channels, uint32_t rate);
  void channel_map(const std::vector<uint8_t>& positions);
  void cvolume(uint8_t channels, uint32_t volume);
  void proplist(const std::vector<std::pair<std::string, std::string>>& text_properties);
  // The whole frame, with its length filled in.
  const std::vector<uint8_t>& frame();

 private:
  void raw8(uint8_t v) { data_.push_back(v); }
  void raw32(uint32_t v);
  std::vector<uint8_t> data_;
};

// Reads the values of a command in order; each call is false once anything did not match.
class TagReader {
 public:
  TagReader(const uint8_t* data, size_t n) : data_(data), n_(n) {}
  bool u32(uint32_t& v);
  bool u64(uint64_t& v);   // an unsigned 64-bit value
  bool s64(int64_t& v);    // a signed one
  bool usec(uint64_t& v);  // a time in microseconds
  bool boolean(bool& v);
  bool timeval();          // read past, unused
  bool timeval(uint64_t& usec);  // as microseconds
  bool string(std::string& s);
  bool u8(uint8_t& v);
  bool sample_spec(uint8_t& format, uint8_t& channels, uint32_t& rate);
  bool channel_map(uint8_t& channels);  // the positions read past
  bool proplist();         // read past, unused
  bool format_info();      // read past, unused
  bool at_end() const { return ok_ && at_ == n_; }
  size_t consumed() const { return at_; }

 private:
  bool tag(uint8_t t);
  bool raw8(uint8_t& v);
  bool raw32(uint32_t& v);
  bool skip(size_t n);
  bool raw64(uint64_t& v);
  const uint8_t* data_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace host::sound::pulse
