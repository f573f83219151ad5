/*
 * Encodes and decodes PulseAudio native protocol messages: a header of five big-endian 32-bit
 * words, then a run of values, each led by a one-byte type tag. TagWriter appends values to a
 * buffer that begins with room for the header, and frame() fills that room in once the payload
 * size is known. TagReader moves a cursor, at_, over received bytes and must be asked for values
 * in the order they were sent. Its first mismatch or shortage clears ok_, after which further
 * reads fail too, so a caller may chain reads and test the outcome once.
 */
#include "host/pulse/pulse_protocol.h"

#include <cstring>

namespace host::sound::pulse {
namespace {

// These bytes go on the wire, so their values are fixed by the protocol. True and false have a tag
// each and no payload.
enum Tag : uint8_t {
  kTagString = 't',
  kTagNullString = 'N',
  kTagU32 = 'L',
  kTagU8 = 'B',
  kTagU64 = 'R',
  kTagS64 = 'r',
  kTagSampleSpec = 'a',
  kTagArbitrary = 'x',
  kTagTrue = '1',
  kTagFalse = '0',
  kTagTimeval = 'T',
  kTagUsec = 'U',
  kTagChannelMap = 'm',
  kTagCvolume = 'v',
  kTagProplist = 'P',
  kTagFormatInfo = 'f',
};

// Shifts give big-endian order whatever the host's own: 0x01020304 is stored as 01 02 03 04.
void store32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

uint32_t load32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

}  // namespace

std::string error_text(uint32_t error) {
  // The code is the index, so the order of the entries matters. The last, 26, is the busy device;
  // 27 gives "Error 27".
  static const char* const kTexts[] = {
      "OK", "Access denied", "Unknown command", "Invalid argument", "Entity exists",
      "No such entity", "Connection refused", "Protocol error", "Timeout",
      "No authentication key", "Internal error", "Connection terminated", "Entity killed",
      "Invalid server", "Module initialization failed", "Bad state", "No data",
      "Incompatible protocol version", "Too large", "Not supported", "Unknown error code",
      "No such extension", "Obsolete functionality", "Missing implementation", "Client forked",
      "Input/Output error", "Device or resource busy"};
  if (error < sizeof kTexts / sizeof kTexts[0]) return kTexts[error];
  return "Error " + std::to_string(error);
}

void put_header(uint8_t* out, const FrameHeader& h) {
  store32(out, h.length);
  store32(out + 4, h.channel);
  store32(out + 8, static_cast<uint32_t>(h.offset >> 32));
  store32(out + 12, static_cast<uint32_t>(h.offset));
  store32(out + 16, h.flags);
}

FrameHeader get_header(const uint8_t* in) {
  FrameHeader h;
  h.length = load32(in);
  h.channel = load32(in + 4);
  h.offset = static_cast<uint64_t>(load32(in + 8)) << 32 | load32(in + 12);
  h.flags = load32(in + 16);
  return h;
}

// The zeroed bytes in front hold the header's place until frame() writes it.
TagWriter::TagWriter(uint32_t command, uint32_t tag) : data_(kHeaderBytes, 0) {
  u32(command);
  u32(tag);
}

void TagWriter::raw32(uint32_t v) {
  uint8_t b[4];
  store32(b, v);
  data_.insert(data_.end(), b, b + 4);
}

void TagWriter::u8(uint8_t v) {
  raw8(kTagU8);
  raw8(v);
}

void TagWriter::u32(uint32_t v) {
  raw8(kTagU32);
  raw32(v);
}

void TagWriter::boolean(bool v) { raw8(v ? kTagTrue : kTagFalse); }

void TagWriter::string(const char* s) {
  // Null and empty differ on the wire: null is the single byte 'N', empty is 't' and a zero.
  if (!s) {
    raw8(kTagNullString);
    return;
  }
  raw8(kTagString);
  data_.insert(data_.end(), s, s + std::strlen(s) + 1);
}

void TagWriter::arbitrary(const void* data, size_t n) {
  raw8(kTagArbitrary);
  raw32(static_cast<uint32_t>(n));
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + n);
}

void TagWriter::timeval(uint32_t sec, uint32_t usec) {
  raw8(kTagTimeval);
  raw32(sec);
  raw32(usec);
}

void TagWriter::sample_spec(uint8_t format, uint8_t channels, uint32_t rate) {
  raw8(kTagSampleSpec);
  raw8(format);
  raw8(channels);
  raw32(rate);
}

void TagWriter::channel_map(const std::vector<uint8_t>& positions) {
  raw8(kTagChannelMap);
  raw8(static_cast<uint8_t>(positions.size()));
  for (uint8_t p : positions) raw8(p);
}

void TagWriter::cvolume(uint8_t channels, uint32_t volume) {
  raw8(kTagCvolume);
  raw8(channels);
  // Every channel gets the same volume, so two channels take 2 + 2 * 4 = 10 bytes.
  for (uint8_t i = 0; i < channels; ++i) raw32(volume);
}

// Each value is the text with its terminating zero, as the server's own client stores text.
void TagWriter::proplist(const std::vector<std::pair<std::string, std::string>>& text_properties) {
  raw8(kTagProplist);
  for (const auto& [key, value] : text_properties) {
    string(key.c_str());
    // The length goes out twice, here and inside arbitrary(), and the two must agree: "abc" sends
    // 4 both times.
    u32(static_cast<uint32_t>(value.size() + 1));
    arbitrary(value.c_str(), value.size() + 1);
  }
  // A null string where a key would stand ends the list.
  string(nullptr);
}

const std::vector<uint8_t>& TagWriter::frame() {
  FrameHeader h;
  // The length counts the payload alone, without the header. It is worked out afresh on each call.
  // The reference returned is to the writer's own buffer, so later appends change it.
  h.length = static_cast<uint32_t>(data_.size() - kHeaderBytes);
  put_header(data_.data(), h);
  return data_;
}

bool TagReader::tag(uint8_t t) {
  // A wrong tag leaves the cursor where it was but still fails the reader for good.
  if (!ok_ || at_ >= n_ || data_[at_] != t) return ok_ = false;
  ++at_;
  return true;
}

bool TagReader::raw8(uint8_t& v) {
  if (!ok_ || at_ >= n_) return ok_ = false;
  v = data_[at_++];
  return true;
}

bool TagReader::skip(size_t n) {
  // Comparing with what remains, not at_ + n with n_, keeps a huge length from wrapping round; at_
  // never passes n_, so the subtraction can't wrap either.
  if (!ok_ || n_ - at_ < n) return ok_ = false;
  at_ += n;
  return true;
}

bool TagReader::raw32(uint32_t& v) {
  if (!ok_ || n_ - at_ < 4) return ok_ = false;
  v = load32(data_ + at_);
  at_ += 4;
  return true;
}

bool TagReader::raw64(uint64_t& v) {
  uint32_t hi = 0, lo = 0;
  if (!raw32(hi) || !raw32(lo)) return false;
  v = static_cast<uint64_t>(hi) << 32 | lo;
  return true;
}

bool TagReader::u32(uint32_t& v) { return tag(kTagU32) && raw32(v); }
bool TagReader::u64(uint64_t& v) { return tag(kTagU64) && raw64(v); }
bool TagReader::usec(uint64_t& v) { return tag(kTagUsec) && raw64(v); }

bool TagReader::s64(int64_t& v) {
  uint64_t u = 0;
  if (!tag(kTagS64) || !raw64(u)) return false;
  v = static_cast<int64_t>(u);
  return true;
}

bool TagReader::boolean(bool& v) {
  if (!ok_ || at_ >= n_ || (data_[at_] != kTagTrue && data_[at_] != kTagFalse)) return ok_ = false;
  v = data_[at_++] == kTagTrue;
  return true;
}

bool TagReader::timeval() {
  uint64_t usec = 0;
  return timeval(usec);
}

bool TagReader::timeval(uint64_t& usec) {
  uint32_t sec = 0, us = 0;
  if (!tag(kTagTimeval) || !raw32(sec) || !raw32(us)) return false;
  // Widened before multiplying, since 5000 seconds is already 5,000,000,000 microseconds, too many
  // for 32 bits.
  usec = uint64_t{sec} * 1000000 + us;
  return true;
}

bool TagReader::u8(uint8_t& v) { return tag(kTagU8) && raw8(v); }

bool TagReader::sample_spec(uint8_t& format, uint8_t& channels, uint32_t& rate) {
  return tag(kTagSampleSpec) && raw8(format) && raw8(channels) && raw32(rate);
}

bool TagReader::channel_map(uint8_t& channels) {
  if (!tag(kTagChannelMap) || !raw8(channels)) return false;
  // The count is checked before the positions are skipped; their values are not kept.
  if (channels == 0 || channels > kMostChannels) return ok_ = false;
  return skip(channels);
}

// Keys with values of a stated length, up to the null string.
bool TagReader::proplist() {
  if (!tag(kTagProplist)) return false;
  for (;;) {
    std::string key;
    // The end mark is tested before string() is called, because string() would take it as an empty
    // key, which is refused below.
    if (ok_ && at_ < n_ && data_[at_] == kTagNullString) {
      ++at_;
      return true;
    }
    uint32_t length = 0, again = 0;
    if (!string(key) || key.empty() || !u32(length) || !tag(kTagArbitrary) || !raw32(again) ||
        again != length || !skip(length))
      return ok_ = false;
  }
}

bool TagReader::format_info() {
  uint8_t encoding = 0;
  return tag(kTagFormatInfo) && u8(encoding) && proplist();
}

bool TagReader::string(std::string& s) {
  if (ok_ && at_ < n_ && data_[at_] == kTagNullString) {
    ++at_;
    s.clear();
    return true;
  }
  if (!tag(kTagString)) return false;
  // The search stops at the end of the data, so text without its terminating zero fails instead of
  // running on.
  const void* end = std::memchr(data_ + at_, 0, n_ - at_);
  if (!end) return ok_ = false;
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data_ + at_));
  s.assign(reinterpret_cast<const char*>(data_ + at_), len);
  // The extra one steps over the terminating zero.
  at_ += len + 1;
  return true;
}

}  // namespace host::sound::pulse
