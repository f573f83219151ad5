#pragma once
// The PC speaker's output as a function of virtual time, recorded as segments. The speaker is
// driven by timer channel 2's output, passed only while bit 1 of port 61h is set. Levels are
// +1 (driven high), -1 (driven low) and 0 (data bit clear: the cone at rest). Rest is taken as
// the midpoint so that switching the speaker on under an inaudible carrier does not click.
#include <cstdint>
#include <deque>

namespace pc {

struct SpeakerSegment {
  uint64_t start_clocks = 0;      // in force from here until the next segment starts
  int8_t start_level = 0;         // -1, 0 or +1
  uint32_t first_half_clocks = 0; // 0: start_level holds for the whole segment
  // After the first half-cycle the output alternates: high halves of high_clocks, low halves of
  // low_clocks, beginning with the opposite of start_level.
  uint32_t high_clocks = 0;
  uint32_t low_clocks = 0;

  bool constant() const { return first_half_clocks == 0; }
  friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

class SpeakerTimeline {
 public:
  // Segments arrive in time order. One that starts where the last one starts replaces it.
  void change(const SpeakerSegment& segment) {
    if (!segments_.empty() && segments_.back().start_clocks == segment.start_clocks)
      segments_.back() = segment;
    else
      segments_.push_back(segment);
  }
  const std::deque<SpeakerSegment>& segments() const { return segments_; }
  // Forget what lies wholly before t; the segment in force at t stays.
  void discard_before(uint64_t t) {
    while (segments_.size() > 1 && segments_[1].start_clocks <= t) segments_.pop_front();
  }

 private:
  std::deque<SpeakerSegment> segments_{SpeakerSegment{}};
};

}  // namespace pc
