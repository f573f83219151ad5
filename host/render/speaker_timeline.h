#pragma once
// The host's record of what the speaker did, as segments in time order, kept from the PC's
// reports until what they hold has been rendered and heard.
#include <cstdint>
#include <deque>

#include "pc/host_ports.h"

namespace host::sound {

class SpeakerTimeline : public pc::Speaker {
 public:
  void speaker_changed(const pc::SpeakerChange& c) override { change(c.output); }

  // Segments arrive in time order. One that starts where the last one starts replaces it.
  void change(const pc::SpeakerSegment& segment) {
    if (!segments_.empty() && segments_.back().start_clocks == segment.start_clocks)
      segments_.back() = segment;
    else
      segments_.push_back(segment);
  }
  const std::deque<pc::SpeakerSegment>& segments() const { return segments_; }
  // Forget what lies wholly before t; the segment in force at t stays.
  void discard_before(uint64_t t) {
    while (segments_.size() > 1 && segments_[1].start_clocks <= t) segments_.pop_front();
  }

 private:
  std::deque<pc::SpeakerSegment> segments_{pc::SpeakerSegment{}};
};

}  // namespace host::sound
