// ToneQueue: a ring of entries kept in the service's 256-byte block of PC memory.
#include "pc/guest.h"
#include "services/tone/tone.h"

ToneState tone_state;

namespace {
constexpr uint16_t kEntryBytes = 4;

// Indexes past the end wrap round: index 40 is slot 2, at offset 8.
uint16_t entry_offset(uint16_t index) {
  return static_cast<uint16_t>(index % kToneQueueCapacity * kEntryBytes);
}
}  // namespace

bool tone_queue_full() { return tone_state.queue.count >= kToneQueueCapacity; }

void tone_queue_append(ToneEntry entry) {
  ToneQueue& q = tone_state.queue;
  // The slot behind the newest entry: head 36 and count 3 give index 39, slot 1. There is no check
  // for a full ring here, so play_sound waits for room first.
  uint16_t at = entry_offset(static_cast<uint16_t>(q.head + q.count));
  pc::pokew(q.segment, at, entry.duration);
  pc::pokew(q.segment, static_cast<uint16_t>(at + 2), entry.divisor);
  ++q.count;
}

// Needs a count above zero, which on_subtick checks beforehand.
ToneEntry tone_queue_take() {
  ToneQueue& q = tone_state.queue;
  uint16_t at = entry_offset(q.head);
  ToneEntry e{pc::peekw(q.segment, at), pc::peekw(q.segment, static_cast<uint16_t>(at + 2))};
  q.head = static_cast<uint16_t>((q.head + 1) % kToneQueueCapacity);
  --q.count;
  return e;
}

// The segment stays, so the block is still held for new entries.
void tone_queue_clear() {
  tone_state.queue.head = 0;
  tone_state.queue.count = 0;
}
