// What a PulseAudio server answers, checked against what is possible: every reply a real server
// sends is taken, and every value that no server can send is refused, wherever it is cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/pulse/pulse_protocol.h"
#include "host/pulse/pulse_replies.h"

namespace {

namespace pa = host::sound::pulse;
using Bytes = std::vector<uint8_t>;

// The server's side of the encoding, written apart from the client's reader.
struct Values {
  // The message so far. Each method appends to it and returns the same object, so a chain of calls
  // reads in wire order.
  Bytes b;
  Values& raw(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Values& be(uint64_t v, int bytes) {
    // The highest byte goes first: be(48000, 4) shifts by 24, 16, 8 and 0 and appends 00 00 BB 80.
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Values& u8(uint8_t v) { return raw('B').raw(v); }
  Values& u32(uint32_t v) { return raw('L').be(v, 4); }
  Values& u64(uint64_t v) { return raw('R').be(v, 8); }
  // The cast keeps the two's complement bits, so -2 goes out as seven bytes of 0xFF and one of
  // 0xFE.
  Values& s64(int64_t v) { return raw('r').be(static_cast<uint64_t>(v), 8); }
  Values& usec(uint64_t v) { return raw('U').be(v, 8); }
  Values& boolean(bool v) { return raw(v ? '1' : '0'); }
  Values& timeval(uint32_t s, uint32_t us) { return raw('T').be(s, 4).be(us, 4); }
  Values& string(const char* s) {
    raw('t');
    // The + 1 takes the closing zero along. The text must not be null, since strlen reads it; a
    // null string is written as raw('N') instead.
    b.insert(b.end(), s, s + std::strlen(s) + 1);
    return *this;
  }
};

constexpr uint8_t kS16 = 3;
// What the client is taken to have asked for. Every create reply here is parsed against it, and
// the defaults of Create agree with it.
const pa::StreamRequest kAsked{kS16, 1, 48000};

// The defaults make a reply that is accepted, so a case sets only the fields it wants wrong.
struct Create {
  uint32_t channel = 7, index = 42;
  uint8_t format = kS16, channels = 1, mapped = 1;
  uint32_t rate = 48000;
  bool format_props = true;
};

// As servers of protocol 21 and later answer.
Values create_reply(const Create& c) {
  Values v;
  // The parser reads by position, so these calls must stay in this order.
  v.u32(c.channel).u32(c.index).u32(19200);
  v.u32(0x400000).u32(19200).u32(480).u32(6400);
  v.raw('a').raw(c.format).raw(c.channels).be(c.rate, 4);
  v.raw('m').raw(c.mapped);
  // The map is its own count and then that many positions. The count is separate from the channels
  // of the sample format, so that a case can make the two disagree.
  for (uint8_t i = 0; i < c.mapped; ++i) v.raw(i);
  v.u32(1).string("null_sink").boolean(false).usec(100000);
  v.raw('f').u8(1).raw('P');
  if (c.format_props) {
    // The value is five digits and a zero, 6 bytes, and that size stands both in the u32 and after
    // the 'x'.
    v.string("format.rate").u32(6).raw('x').be(6, 4);
    for (const char ch : std::string("48000")) v.raw(static_cast<uint8_t>(ch));
    v.raw(0);
  }
  // This ends the property list in either case; without format_props the list is simply empty.
  v.raw('N');
  return v;
}

// The defaults describe 9600 bytes written and none read, so 9600 are queued: possible as long as
// at least that many were sent.
struct Reply {
  uint64_t sink_usec = 10000;
  int64_t write_index = 9600, read_index = 0;
  uint64_t underrun = 0;
};

Values latency_reply(const Reply& r) {
  return Values()
      .usec(r.sink_usec)
      .usec(0)
      .boolean(true)
      .timeval(1, 2)
      .timeval(1, 3)
      .s64(r.write_index)
      .s64(r.read_index)
      .u64(r.underrun)
      .u64(0);
}

bool create_ok(const Bytes& b, uint32_t* channel = nullptr) {
  uint32_t c = 0;
  const bool ok = pa::parse_create_reply(b.data(), b.size(), kAsked, c);
  // The channel is passed on after a refusal too, so it means something only when the result is
  // true.
  if (channel) *channel = c;
  return ok;
}

// sent is how many bytes the client has sent so far, the upper bound for what the server may
// report as queued.
bool latency_ok(const Bytes& b, uint64_t sent, pa::Latency* out = nullptr) {
  pa::Latency l;
  const bool ok = pa::parse_latency_reply(b.data(), b.size(), sent, l);
  if (out) *out = l;
  return ok;
}

TEST(PulseReplies, AStreamAsAskedForIsTaken) {
  uint32_t channel = 0;
  EXPECT_TRUE(create_ok(create_reply({}).b, &channel));
  EXPECT_EQ(channel, 7u);
  // A server may also leave the format's properties out, and the stream is still taken.
  Create no_props;
  no_props.format_props = false;
  EXPECT_TRUE(create_ok(create_reply(no_props).b));
}

// The reply is built when the test runs, and taken hides which parser judges it, so one table
// serves parsers with different arguments.
struct Impossible {
  const char* name;
  std::function<Bytes()> reply;
  std::function<bool(const Bytes&)> taken;
};
void PrintTo(const Impossible& c, std::ostream* os) { *os << c.name; }

class PulseRepliesImpossible : public ::testing::TestWithParam<Impossible> {};

TEST_P(PulseRepliesImpossible, IsRefused) { EXPECT_FALSE(GetParam().taken(GetParam().reply())); }

Impossible create_case(const char* name, const Create& c) {
  // The copy of c is needed: the lambda runs long after this function has returned and the
  // caller's temporary is gone.
  return {name, [c] { return create_reply(c).b; }, [](const Bytes& b) { return create_ok(b); }};
}
// The default for sent, 1048576 bytes, is far above the usual 9600, so a case that leaves it alone
// is not refused for queuing too much by accident.
Impossible latency_case(const char* name, const Reply& r, uint64_t sent = 1 << 20) {
  return {name, [r] { return latency_reply(r).b; },
          [sent](const Bytes& b) { return latency_ok(b, sent); }};
}

// Most rows break one rule and keep the others. StreamOfTwoChannels widens the map as well, so
// only the format is wrong. NegativeWriteIndex has indices -2 and -9602, whose difference is an
// ordinary 9600, so only their sign can refuse it. MoreQueuedThanWasSent queues 9602 bytes of the
// 9600 sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PulseRepliesImpossible,
    ::testing::Values(
        // Audio sent there would go out as commands.
        create_case("StreamOnTheCommandChannel", {.channel = pa::kCommandChannel}),
        create_case("StreamWithoutAnIndex", {.index = pa::kInvalidIndex}),
        create_case("StreamOfAnotherFormat", {.format = 5}),
        create_case("StreamOfAnotherRate", {.rate = 44100}),
        create_case("StreamOfTwoChannels", {.channels = 2, .mapped = 2}),
        create_case("ChannelMapOfAnotherWidth", {.mapped = 2}),
        create_case("ChannelMapOfNoChannels", {.mapped = 0}),
        Impossible{"StreamReplyWithMoreAfterIt",
                   [] { return create_reply({}).u32(1).b; },
                   [](const Bytes& b) { return create_ok(b); }},
        Impossible{"PropertyLongerThanStated",
                   [] {
                     Values v = create_reply({.format_props = false});
                     // With the end mark gone, the list is open again and one more property can be
                     // added.
                     v.b.pop_back();  // the null string that ends the list
                     // The u32 states 2 bytes but the 'x' value carries 3. Everything else is well
                     // formed, so the disagreement is the only reason to refuse.
                     return v.string("k").u32(2).raw('x').be(3, 4).raw(1).raw(2).raw(3).raw('N').b;
                   },
                   [](const Bytes& b) { return create_ok(b); }},
        // Fuzzer finding: the difference of these overflowed a signed 64-bit number.
        latency_case("IndicesWhoseDifferenceOverflows",
                     {.write_index = INT64_MAX, .read_index = INT64_MIN}),
        latency_case("NegativeWriteIndex", {.write_index = -2, .read_index = -9602}),
        latency_case("NegativeReadIndex", {.write_index = 9600, .read_index = -1}),
        latency_case("MoreQueuedThanWasSent", {.write_index = 9602}, 9600),
        latency_case("SinkHoldingMoreThanAnySinkCan", {.sink_usec = pa::kLongestSinkUsec + 1}),
        latency_case("SinkLatencyThatWouldOverflow", {.sink_usec = UINT64_MAX}),
        Impossible{"LatencyWithMoreAfterIt",
                   [] { return latency_reply({}).boolean(true).b; },
                   [](const Bytes& b) { return latency_ok(b, 1 << 20); }},
        Impossible{"AuthWithMoreAfterIt", [] { return Values().u32(32).u32(0).b; },
                   [](const Bytes& b) {
                     uint32_t v = 0;
                     return pa::parse_auth_reply(b.data(), b.size(), v);
                   }},
        Impossible{"ErrorCodeZero", [] { return Values().u32(0).b; },
                   [](const Bytes& b) {
                     // Zero is the code for "OK", which an error reply cannot mean.
                     uint32_t code = 0;
                     return pa::parse_error(b.data(), b.size(), code);
                   }},
        Impossible{"MessageAboutTheCommandChannel",
                   [] { return Values().u32(pa::kCommandChannel).b; },
                   [](const Bytes& b) {
                     uint32_t channel = 0;
                     return pa::parse_stream_message(b.data(), b.size(), channel);
                   }}),
    [](const ::testing::TestParamInfo<Impossible>& i) { return std::string(i.param.name); });

TEST(PulseReplies, LatencyAsARealServerSendsIt) {
  pa::Latency l;
  // The write index may equal all that was sent. Queued is the difference of the indices, 29200 -
  // 10000 = 19200.
  ASSERT_TRUE(latency_ok(latency_reply({.sink_usec = 10000, .write_index = 29200,
                                        .read_index = 10000}).b,
                         29200, &l));
  EXPECT_EQ(l.sink_usec, 10000u);
  EXPECT_TRUE(l.playing);
  EXPECT_EQ(l.queued_bytes, 19200u);
  // Run dry: the read index passes the write index; nothing is queued.
  ASSERT_TRUE(latency_ok(latency_reply({.write_index = 9600, .read_index = 12000,
                                        .underrun = UINT64_MAX}).b,
                         9600, &l));
  // 9600 - 12000 is -2400, which must come out as zero and not wrap to a huge unsigned number.
  EXPECT_EQ(l.queued_bytes, 0u);
  EXPECT_EQ(l.underrun_bytes, UINT64_MAX);
  // The longest sink, and all that was sent still queued, are possible.
  EXPECT_TRUE(latency_ok(latency_reply({.sink_usec = pa::kLongestSinkUsec}).b, 9600));
}

// Cut anywhere short of its end, no reply is taken; nor with a byte changed anywhere into
// something that breaks a bound.
TEST(PulseReplies, EveryTruncationAndEveryByteChangedIsRefusedOrPossible) {
  const uint8_t kChanges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  const Bytes create = create_reply({}).b;
  const Bytes latency = latency_reply({}).b;
  const Bytes auth = Values().u32(32).b;
  // Cut 0 is the empty reply, and the loop stops one short of the whole one, which would be
  // accepted.
  for (size_t cut = 0; cut < create.size(); ++cut)
    EXPECT_FALSE(create_ok(Bytes(create.begin(), create.begin() + static_cast<long>(cut))))
        << "create cut at " << cut;
  for (size_t cut = 0; cut < latency.size(); ++cut)
    EXPECT_FALSE(latency_ok(Bytes(latency.begin(), latency.begin() + static_cast<long>(cut)), 9600))
        << "latency cut at " << cut;
  uint32_t version = 0;
  // The buffer stays whole and only the size shrinks, so the parser has to go by the size it is
  // given.
  for (size_t cut = 0; cut < auth.size(); ++cut)
    EXPECT_FALSE(pa::parse_auth_reply(auth.data(), cut, version));

  for (size_t at = 0; at < latency.size(); ++at) {
    for (const uint8_t v : kChanges) {
      Bytes b = latency;
      b[at] = v;
      pa::Latency l;
      // Many changes leave a possible reply, so a refusal is fine and only an accepted one is
      // checked. The write index 9600 is 0x2580: turning 0x25 into 0x7F gives 32640 and must be
      // refused, while 0x00 gives 128 and may be taken.
      if (!latency_ok(b, 9600, &l)) continue;
      EXPECT_LE(l.queued_bytes, 9600u) << "byte " << at << " = " << int(v);
      EXPECT_LE(l.sink_usec, pa::kLongestSinkUsec) << "byte " << at << " = " << int(v);
    }
  }
  for (size_t at = 0; at < create.size(); ++at) {
    for (const uint8_t v : kChanges) {
      Bytes b = create;
      b[at] = v;
      uint32_t channel = 0;
      if (create_ok(b, &channel)) {
        // The server is free to pick a channel, so a changed one may be accepted, but never the
        // command channel.
        EXPECT_NE(channel, pa::kCommandChannel) << "byte " << at;
      }
    }
  }
}

// One claim of how many samples have been heard after a given time, and whether a sound card could
// have played them.
struct Heard {
  const char* name;
  uint64_t heard_samples;
  uint64_t elapsed_ns;
  bool possible;
};
void PrintTo(const Heard& c, std::ostream* os) { *os << c.name; }

class PulseRepliesHeard : public ::testing::TestWithParam<Heard> {};

TEST_P(PulseRepliesHeard, AgainstTheClock) {
  const Heard& c = GetParam();
  EXPECT_EQ(pa::possible_heard(c.heard_samples, c.elapsed_ns, 48000), c.possible);
}

// The limit at 48000 samples a second: the slack is 0.25 x 48000 = 12000, and an hour is 172800000
// samples, of which half a percent is 864000. After one second it is 48000 + 12000 + 240 = 60240,
// so 96000 is refused; after 10 ms it is about 12482, so 24000 is too. In YearsOfTime the
// nanoseconds times the rate would not fit in 64 bits, and the answer must still be right.
INSTANTIATE_TEST_SUITE_P(
    Cases, PulseRepliesHeard,
    ::testing::Values(
        // 0.25 s of slack, and half a percent of the time taken.
        Heard{"NothingYet", 0, 0, true},
        Heard{"SlackAtTheStart", 12000, 0, true},
        Heard{"PastTheSlackAtTheStart", 12001, 0, false},
        Heard{"OnTimeAfterASecond", 48000, 1000000000, true},
        Heard{"ASecondAheadAfterASecond", 96000, 1000000000, false},
        Heard{"DriftAfterAnHour", 3600ull * 48000 + 12000 + 864000, 3600000000000ull, true},
        Heard{"PastTheDriftAfterAnHour", 3600ull * 48000 + 12000 + 864001, 3600000000000ull,
              false},
        // What a hostile server claims once it says all that was written is out at once.
        Heard{"HalfASecondAt10ms", 24000, 10000000, false},
        Heard{"YearsOfTime", 0, UINT64_MAX, true}),
    [](const ::testing::TestParamInfo<Heard>& i) { return std::string(i.param.name); });

}  // namespace
