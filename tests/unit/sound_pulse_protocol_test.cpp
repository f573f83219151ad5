// The wire format of the PulseAudio client: exact bytes out, and a reader that refuses what does
// not match and stays refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/pulse/pulse_protocol.h"

namespace {

namespace pa = host::sound::pulse;
using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so the append works on a copy and neither of the caller's
// vectors changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PulseProtocol, HeaderIsFiveBigEndianWordsWithTheOffsetSplitHighFirst) {
  pa::FrameHeader h;
  h.length = 0x00010203;
  h.channel = 7;
  // Every byte is different, so swapped bytes or swapped halves would show: the high word
  // 0x04050607 must go out before the low word 0x08090A0B.
  h.offset = 0x0405060708090A0Bull;
  h.flags = 0x0C0D0E0F;
  uint8_t out[pa::kHeaderBytes] = {};
  pa::put_header(out, h);
  const Bytes expected = {0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x07, 0x04, 0x05,
                          0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(Bytes(out, out + sizeof out), expected);

  // Reading starts from bytes already compared with the literal above, so a writer and a reader
  // that share the same mistake cannot agree their way through.
  const pa::FrameHeader back = pa::get_header(out);
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.channel, h.channel);
  EXPECT_EQ(back.offset, h.offset);
  EXPECT_EQ(back.flags, h.flags);
}

TEST(PulseProtocol, SmallCommandIsFramedWithItsLengthOnTheCommandChannel) {
  // The command and the tag given here go out as the first two tagged words of the body, ahead of
  // anything added later.
  pa::TagWriter w(pa::kGetPlaybackLatency, 5);
  w.u32(7);
  w.timeval(0x11223344, 0x000A0B0C);
  // The length counts three tagged words of 5 bytes and one timeval of 9, 3 x 5 + 9 = 24 = 0x18.
  // The 20 bytes of the header itself are not in it.
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x18,  // 24 bytes follow the header
      0xFF, 0xFF, 0xFF, 0xFF,  // the command channel
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no offset
      0x00, 0x00, 0x00, 0x00,                          // no flags
      'L', 0x00, 0x00, 0x00, 0x0E,                     // GET_PLAYBACK_LATENCY
      'L', 0x00, 0x00, 0x00, 0x05,                     // tag
      'L', 0x00, 0x00, 0x00, 0x07,                     // stream channel
      'T', 0x11, 0x22, 0x33, 0x44, 0x00, 0x0A, 0x0B, 0x0C};
  EXPECT_EQ(w.frame(), expected);
  // Asking twice must not grow or change the frame.
  EXPECT_EQ(w.frame(), expected);
}

// One row of the encoding table: put adds one or more values to a writer that already holds a
// command and a tag, and bytes is only what put must have added.
struct Encoding {
  const char* name;
  std::function<void(pa::TagWriter&)> put;
  Bytes bytes;  // after the command and tag
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }

class PulseProtocolEncoding : public ::testing::TestWithParam<Encoding> {};

TEST_P(PulseProtocolEncoding, ValueHasItsTagAndBigEndianBody) {
  pa::TagWriter w(pa::kCreatePlaybackStream, 0x01020304);
  GetParam().put(w);
  // What the constructor writes: kCreatePlaybackStream is 3 on the wire, and the tag 0x01020304
  // shows its byte order.
  const Bytes prefix = {'L', 0, 0, 0, 3, 'L', 1, 2, 3, 4};
  const Bytes body = prefix + GetParam().bytes;
  const Bytes& f = w.frame();
  // This has to stop the test on a mismatch, because the slice below starts kHeaderBytes into the
  // frame and a shorter frame would put its start past the end.
  ASSERT_EQ(f.size(), pa::kHeaderBytes + body.size());
  // The length must already be filled in when frame() returns. For the U8 row it is 10 bytes of
  // prefix plus 2, so 12.
  EXPECT_EQ(pa::get_header(f.data()).length, body.size());
  EXPECT_EQ(Bytes(f.begin() + pa::kHeaderBytes, f.end()), body);
}

// Some rows are easier to read with their sums: 44100 is 0xAC44, and the volume 0x10000 is the
// bytes 0, 1, 0, 0, written once for each of the two channels. A property value states its size
// twice, as a tagged word and again inside the 'x' value, and both count the closing zero: "v" is
// 2 and the empty text is 1.
INSTANTIATE_TEST_SUITE_P(
    Values, PulseProtocolEncoding,
    ::testing::Values(
        Encoding{"U8", [](pa::TagWriter& w) { w.u8(0xAB); }, {'B', 0xAB}},
        Encoding{"U32", [](pa::TagWriter& w) { w.u32(0xDEADBEEF); }, {'L', 0xDE, 0xAD, 0xBE, 0xEF}},
        Encoding{"Booleans",
                 [](pa::TagWriter& w) {
                   // A boolean has no body: the tag itself, '1' or '0', is the value.
                   w.boolean(true);
                   w.boolean(false);
                 },
                 {'1', '0'}},
        Encoding{"StringKeepsItsZero", [](pa::TagWriter& w) { w.string("hi"); }, {'t', 'h', 'i', 0}},
        Encoding{"EmptyStringIsNotTheNullString", [](pa::TagWriter& w) { w.string(""); }, {'t', 0}},
        Encoding{"NullString", [](pa::TagWriter& w) { w.string(nullptr); }, {'N'}},
        Encoding{"Arbitrary",
                 [](pa::TagWriter& w) {
                   // The zero comes first, so a writer that took the data for text would stop at
                   // once; only the stated size ends it.
                   const uint8_t d[3] = {0, 0xFF, 7};
                   w.arbitrary(d, sizeof d);
                 },
                 {'x', 0, 0, 0, 3, 0, 0xFF, 7}},
        Encoding{"Timeval", [](pa::TagWriter& w) { w.timeval(1, 2); },
                 {'T', 0, 0, 0, 1, 0, 0, 0, 2}},
        Encoding{"SampleFormat", [](pa::TagWriter& w) { w.sample_spec(3, 1, 44100); },
                 {'a', 3, 1, 0x00, 0x00, 0xAC, 0x44}},
        Encoding{"ChannelMap", [](pa::TagWriter& w) { w.channel_map({1, 2}); }, {'m', 2, 1, 2}},
        Encoding{"CvolumeRepeatsTheVolumePerChannel",
                 [](pa::TagWriter& w) { w.cvolume(2, 0x10000); },
                 {'v', 2, 0, 1, 0, 0, 0, 1, 0, 0}},
        Encoding{"ProplistTextsKeepTheirZeroAndEndInTheNullString",
                 [](pa::TagWriter& w) { w.proplist({{"k", "v"}, {"e", ""}}); },
                 {'P', 't', 'k', 0, 'L', 0, 0, 0, 2, 'x', 0, 0, 0, 2, 'v', 0,
                  't', 'e', 0,   'L', 0, 0, 0, 1, 'x', 0, 0, 0, 1, 0,  'N'}},
        Encoding{"EmptyProplist", [](pa::TagWriter& w) { w.proplist({}); }, {'P', 'N'}}),
    [](const ::testing::TestParamInfo<Encoding>& i) { return std::string(i.param.name); });

TEST(PulseProtocol, ReaderTakesALatencyReplyApart) {
  // The same high bytes mean different things by tag: under 'r' a run of 0xFF is a negative number
  // in two's complement, under 'R' it is the largest unsigned one.
  const Bytes body = {
      'L', 0, 0, 0, 2,                                         // REPLY
      'L', 0, 0, 0, 9,                                         // tag
      'U', 0, 0, 0, 0, 0, 0, 0x27, 0x10,                      // 10000 us
      'U', 0, 0, 0, 0, 0, 0, 0, 0,                            // 0 us
      '1',                                                     // playing
      'T', 0, 0, 0, 1, 0, 0, 0, 2,                             // timevals, unused
      'T', 0, 0, 0, 3, 0, 0, 0, 4,
      'r', 0, 0, 0, 0, 0, 0, 0x25, 0x80,                      // 9600
      'r', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,    // -2
      'R', 1, 2, 3, 4, 5, 6, 7, 8,
      'R', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      't', 's', 'i', 'n', 'k', 0,
      'N',
      '0'};
  pa::TagReader r(body.data(), body.size());
  uint32_t command = 0, tag = 0;
  // The starting values differ from the expected ones, also where zero, false or an empty text is
  // expected, so a read that returns true without storing its result is noticed.
  uint64_t sink = 0, source = 1, under = 0, playing_for = 0;
  bool playing = false, last = true;
  int64_t write_index = 0, read_index = 0;
  std::string name, null_name = "unchanged";
  // Each read begins where the one before it ended, so the first failure ends the test: nothing
  // after it would mean anything.
  ASSERT_TRUE(r.u32(command));
  ASSERT_TRUE(r.u32(tag));
  EXPECT_FALSE(r.at_end());
  ASSERT_TRUE(r.usec(sink));
  ASSERT_TRUE(r.usec(source));
  ASSERT_TRUE(r.boolean(playing));
  // timeval() gives back no value; it checks the tag and steps over the 8 bytes behind it, which
  // keeps the reads that follow in place.
  ASSERT_TRUE(r.timeval());
  ASSERT_TRUE(r.timeval());
  ASSERT_TRUE(r.s64(write_index));
  ASSERT_TRUE(r.s64(read_index));
  ASSERT_TRUE(r.u64(under));
  ASSERT_TRUE(r.u64(playing_for));
  ASSERT_TRUE(r.string(name));
  ASSERT_TRUE(r.string(null_name));
  ASSERT_TRUE(r.boolean(last));
  EXPECT_EQ(command, pa::kReply);
  EXPECT_EQ(tag, 9u);
  EXPECT_EQ(sink, 10000u);
  EXPECT_EQ(source, 0u);
  EXPECT_TRUE(playing);
  EXPECT_EQ(write_index, 9600);
  EXPECT_EQ(read_index, -2);
  EXPECT_EQ(under, 0x0102030405060708ull);
  EXPECT_EQ(playing_for, UINT64_MAX);
  EXPECT_EQ(name, "sink");
  // Reading a null string succeeds and replaces the old text with an empty one.
  EXPECT_EQ(null_name, "");
  EXPECT_FALSE(last);
  EXPECT_TRUE(r.at_end());
  // The values add up to 91 bytes, and consumed() must count their tags as well as their bodies.
  EXPECT_EQ(r.consumed(), body.size());
}

// What the writer makes, the reader takes back: the two agree on every shared type.
TEST(PulseProtocol, ReaderReadsWhatTheWriterWrote) {
  pa::TagWriter w(pa::kReply, 0xFFFFFFFE);
  w.string("x y");
  w.boolean(true);
  w.u32(0);
  w.timeval(5, 6);
  w.string(nullptr);
  const Bytes& f = w.frame();
  // The reader gets the body alone. The header has no tags, so its first byte, the top of the
  // length, would be refused as the tag of a u32.
  pa::TagReader r(f.data() + pa::kHeaderBytes, f.size() - pa::kHeaderBytes);
  uint32_t command = 1, tag = 0, zero = 1;
  std::string s, n = "x";
  bool b = false;
  // The chain stops at the first refusal, and the outputs after it keep their starting values, so
  // the checks below show how far the reading came.
  EXPECT_TRUE(r.u32(command) && r.u32(tag) && r.string(s) && r.boolean(b) && r.u32(zero) &&
              r.timeval() && r.string(n));
  EXPECT_EQ(command, pa::kReply);
  EXPECT_EQ(tag, 0xFFFFFFFEu);
  EXPECT_EQ(s, "x y");
  EXPECT_TRUE(b);
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(n, "");
  EXPECT_TRUE(r.at_end());
}

using Read = std::function<bool(pa::TagReader&)>;
// These wrappers throw the value away and keep only the verdict, which lets the table below name a
// read of any type in the same form.
const Read kU32 = [](pa::TagReader& r) { uint32_t v; return r.u32(v); };
const Read kU64 = [](pa::TagReader& r) { uint64_t v; return r.u64(v); };
const Read kS64 = [](pa::TagReader& r) { int64_t v; return r.s64(v); };
const Read kUsec = [](pa::TagReader& r) { uint64_t v; return r.usec(v); };
const Read kBool = [](pa::TagReader& r) { bool v; return r.boolean(v); };
const Read kTimeval = [](pa::TagReader& r) { return r.timeval(); };
const Read kString = [](pa::TagReader& r) { std::string v; return r.string(v); };

// One row of the refusal table: the input, the read that must fail on it, and a second read tried
// on the same reader straight after.
struct Refusal {
  const char* name;
  Bytes bytes;
  Read failing;
  Read later;  // would succeed on the same bytes, were the failure forgotten
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PulseProtocolRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PulseProtocolRefusal, ReaderRefusesAndStaysRefusing) {
  const Refusal& c = GetParam();
  pa::TagReader r(c.bytes.data(), c.bytes.size());
  EXPECT_FALSE(c.failing(r));
  // In BooleanOverU32, a reader that forgot its failure and stayed at the same place would now
  // read the 5 and return true.
  EXPECT_FALSE(c.later(r));
  // A null string takes no bytes to read: it must be refused as well.
  std::string s = "kept";
  EXPECT_FALSE(r.string(s));
  // A refused reader is not at its end even when no bytes are left, as in EmptyInput. A parser
  // that finishes by asking at_end() therefore cannot mistake a failed read for a complete
  // message.
  EXPECT_FALSE(r.at_end());
}

const Bytes kU32Five = {'L', 0, 0, 0, 5};

// The rows cover a good value under another tag, also where the bodies have the same shape ('R',
// 'r' and 'U' are all 8 bytes), numbers that end before their last byte, and strings whose closing
// zero does not come before the input ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, PulseProtocolRefusal,
    ::testing::Values(
        Refusal{"BooleanOverU32", kU32Five, kBool, kU32},
        Refusal{"StringOverU32", kU32Five, kString, kU32},
        Refusal{"U64OverU32", kU32Five, kU64, kU32},
        Refusal{"U32OverU8", {'B', 1}, kU32, kU32},
        Refusal{"S64OverU64", {'R', 0, 0, 0, 0, 0, 0, 0, 1}, kS64, kU64},
        Refusal{"UsecOverU64", {'R', 0, 0, 0, 0, 0, 0, 0, 1}, kUsec, kU64},
        Refusal{"U64OverUsec", {'U', 0, 0, 0, 0, 0, 0, 0, 1}, kU64, kUsec},
        Refusal{"TimevalOverU32", kU32Five, kTimeval, kU32},
        Refusal{"U32OverNullString", {'N'}, kU32, kString},
        Refusal{"U32OverString", {'t', 'a', 0}, kU32, kString},
        Refusal{"EmptyInput", {}, kU32, kString},
        Refusal{"TruncatedU32", {'L', 0, 0, 5}, kU32, kBool},
        Refusal{"U64WithOnlyItsHighWord", {'R', 0, 0, 0, 1}, kU64, kU32},
        Refusal{"TruncatedS64", {'r', 0, 0, 0, 0, 0, 0, 1}, kS64, kBool},
        Refusal{"TruncatedTimeval", {'T', 0, 0, 0, 1, 0, 0, 0}, kTimeval, kBool},
        Refusal{"UnterminatedString", {'t', 'a', 'b'}, kString, kString},
        Refusal{"StringTagAtTheEnd", {'t'}, kString, kString}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(PulseProtocol, ReaderFailureAfterGoodValuesRefusesTheRest) {
  const Bytes body = {'L', 0, 0, 0, 1, 'L', 0, 0, 0, 2, '1'};
  pa::TagReader r(body.data(), body.size());
  uint32_t v = 0;
  bool b = false;
  ASSERT_TRUE(r.u32(v));
  EXPECT_FALSE(r.boolean(b));  // the next value is a u32
  // The u32 holding 2 is whole and next in line, yet it is refused because the boolean before it
  // failed.
  EXPECT_FALSE(r.u32(v));
  EXPECT_FALSE(r.boolean(b));
  // A refused read leaves its output alone: 1 is from the first read, and 2 would mean the second
  // value got through.
  EXPECT_EQ(v, 1u);
}

TEST(PulseProtocol, ErrorTextsAreTheServerLibrarysOwn) {
  // Zero has a text here, although parse_error refuses an error reply that carries it.
  EXPECT_EQ(pa::error_text(0), "OK");
  EXPECT_EQ(pa::error_text(pa::kErrAccess), "Access denied");
  EXPECT_EQ(pa::error_text(pa::kErrNoEntity), "No such entity");
  EXPECT_EQ(pa::error_text(pa::kErrProtocol), "Protocol error");
  EXPECT_EQ(pa::error_text(pa::kErrTimeout), "Timeout");
  EXPECT_EQ(pa::error_text(pa::kErrConnectionTerminated), "Connection terminated");
  EXPECT_EQ(pa::error_text(pa::kErrKilled), "Entity killed");
  EXPECT_EQ(pa::error_text(pa::kErrVersion), "Incompatible protocol version");
  EXPECT_EQ(pa::error_text(26), "Device or resource busy");
  // A code from a newer server than the table knows still says something.
  EXPECT_EQ(pa::error_text(27), "Error 27");
}

}  // namespace
