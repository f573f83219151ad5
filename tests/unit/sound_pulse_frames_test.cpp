// The frame reader of the PulseAudio client: the socket may cut the server's stream anywhere, and
// a header no server sends breaks it for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "host/pulse/pulse_frames.h"

namespace {

namespace pa = host::sound::pulse;
using Bytes = std::vector<uint8_t>;

void put_be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes frame(uint32_t channel, const Bytes& body, uint64_t offset = 0, uint32_t flags = 0) {
  Bytes f;
  put_be32(f, static_cast<uint32_t>(body.size()));
  put_be32(f, channel);
  put_be32(f, static_cast<uint32_t>(offset >> 32));
  put_be32(f, static_cast<uint32_t>(offset));
  put_be32(f, flags);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

struct Seen {
  uint32_t channel;
  uint64_t offset;
  uint32_t flags;
  Bytes body;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{channel " << s.channel << ", " << s.body.size() << " bytes}";
}

// Takes every whole frame the reader holds.
pa::FrameStatus drain(pa::FrameReader& r, std::vector<Seen>& out) {
  pa::Frame f;
  for (;;) {
    const pa::FrameStatus st = r.next(f);
    if (st != pa::FrameStatus::frame) return st;
    if (out.size() > 10000) {  // more frames than the bytes given could hold: it is not reading
      ADD_FAILURE() << "the reader gives frames without end";
      return st;
    }
    out.push_back({f.header.channel, f.header.offset, f.header.flags,
                   Bytes(f.body, f.body + f.header.length)});
  }
}

// A reply, an empty frame, audio with a seek, and a reply again: every kind of boundary.
const std::vector<Seen> kFrames = {
    {pa::kCommandChannel, 0, 0, {'L', 0, 0, 0, 2, 'L', 0, 0, 0, 9}},
    {3, 0, 0, {}},
    {3, 0x0102030405060708ull, 1, {0x10, 0x20, 0x30}},
    {pa::kCommandChannel, 0, 0, {'L', 0, 0, 0, 61}},
};

Bytes stream_of(const std::vector<Seen>& frames, std::vector<size_t>* ends = nullptr) {
  Bytes all;
  for (const Seen& s : frames) {
    const Bytes f = frame(s.channel, s.body, s.offset, s.flags);
    all.insert(all.end(), f.begin(), f.end());
    if (ends) ends->push_back(all.size());
  }
  return all;
}

TEST(PulseFrames, SplitAtEveryByteTheFramesAreTheSame) {
  const Bytes all = stream_of(kFrames);
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    pa::FrameReader r;
    std::vector<Seen> seen;
    r.add(all.data(), cut);
    EXPECT_EQ(drain(r, seen), pa::FrameStatus::incomplete);
    r.add(all.data() + cut, all.size() - cut);
    EXPECT_EQ(drain(r, seen), pa::FrameStatus::incomplete);
    EXPECT_EQ(seen, kFrames) << "cut at " << cut;
    EXPECT_EQ(r.held(), 0u);
  }
  // And one byte at a time, every frame handed out the moment its last byte is in.
  std::vector<size_t> ends;
  stream_of(kFrames, &ends);
  pa::FrameReader r;
  std::vector<Seen> seen;
  size_t whole = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    r.add(&all[i], 1);
    drain(r, seen);
    while (whole < ends.size() && ends[whole] <= i + 1) ++whole;
    ASSERT_EQ(seen.size(), whole) << "after byte " << i;
  }
  EXPECT_EQ(seen, kFrames);
}

TEST(PulseFrames, CutShortAtEveryByteOnlyWholeFramesComeOut) {
  std::vector<size_t> ends;
  const Bytes all = stream_of(kFrames, &ends);
  for (size_t cut = 0; cut < all.size(); ++cut) {
    pa::FrameReader r;
    std::vector<Seen> seen;
    r.add(all.data(), cut);
    EXPECT_EQ(drain(r, seen), pa::FrameStatus::incomplete);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    EXPECT_EQ(seen, std::vector<Seen>(kFrames.begin(), kFrames.begin() + static_cast<long>(whole)));
    EXPECT_EQ(r.held(), cut - (whole ? ends[whole - 1] : 0));
  }
}

struct Header {
  const char* name;
  uint32_t length;
  uint32_t flags;
  pa::FrameStatus first;
};
void PrintTo(const Header& c, std::ostream* os) { *os << c.name; }

class PulseFramesHeader : public ::testing::TestWithParam<Header> {};

// Each header after a good frame, wherever the socket cuts the two.
TEST_P(PulseFramesHeader, IsTakenOrBreaksTheStream) {
  const Header& c = GetParam();
  Bytes all = frame(pa::kCommandChannel, {'L', 0, 0, 0, 2});
  const size_t good = all.size();
  Bytes h;
  put_be32(h, c.length);
  put_be32(h, pa::kCommandChannel);
  put_be32(h, 0);
  put_be32(h, 0);
  put_be32(h, c.flags);
  all.insert(all.end(), h.begin(), h.end());
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    pa::FrameReader r;
    std::vector<Seen> seen;
    r.add(all.data(), cut);
    drain(r, seen);
    r.add(all.data() + cut, all.size() - cut);
    EXPECT_EQ(drain(r, seen), c.first) << "cut at " << cut;
    ASSERT_EQ(seen.size(), c.length == 0 && c.first != pa::FrameStatus::broken ? 2u : 1u);
    EXPECT_EQ(seen[0].body.size(), good - pa::kHeaderBytes);
    if (c.first != pa::FrameStatus::broken) continue;
    // Broken for good: nothing after it is read, not even a good frame.
    const Bytes more = frame(pa::kCommandChannel, {'L', 0, 0, 0, 2});
    r.add(more.data(), more.size());
    EXPECT_EQ(drain(r, seen), pa::FrameStatus::broken);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(r.held(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseFramesHeader,
    ::testing::Values(
        Header{"EmptyBody", 0, 0, pa::FrameStatus::incomplete},
        // The longest the client library takes is waited for; one byte more is not.
        Header{"LongestFrameIsWaitedFor", pa::kLongestFrame, 0, pa::FrameStatus::incomplete},
        Header{"LongerThanAnyFrame", pa::kLongestFrame + 1, 0, pa::FrameStatus::broken},
        Header{"AllOnesLength", 0xFFFFFFFF, 0, pa::FrameStatus::broken},
        Header{"SharedMemoryRelease", 4, 0x40000000, pa::FrameStatus::broken},
        Header{"SharedMemoryData", 4, 0x80000000, pa::FrameStatus::broken},
        Header{"MemfdBlock", 4, 0x20000000, pa::FrameStatus::broken},
        Header{"SeekModeOnly", 0, 0x00000003, pa::FrameStatus::incomplete}),
    [](const ::testing::TestParamInfo<Header>& i) { return std::string(i.param.name); });

}  // namespace
