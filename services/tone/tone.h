#pragma once
// The tone service: tones and silences timed in ticks, played from a queue by the sped-up
// system timer's interrupt.
#include <cstdint>
#include <source_location>

#include "pc/regs.h"

struct ToneEntry {
  uint16_t duration = 0;  // subticks, 1 to 65535
  uint16_t divisor = 0;   // channel 2 count: 18 for a silence, 36 to 32248 for a tone
};

constexpr int kToneQueueCapacity = 38;

// The queue's storage is a 256-byte block from DOS; this record says where it is and what it holds.
struct ToneQueue {
  uint16_t segment = 0;  // the block, 0 while none is held
  uint16_t head = 0;     // index of the oldest entry
  uint16_t count = 0;    // entries held
};

struct ToneState {
  volatile uint16_t waiting_count = 0;
  volatile uint16_t remaining_subticks = 0;
  volatile bool playback_running = false;
  uint8_t chain_countdown = 8;
  ToneQueue queue;
};

extern ToneState tone_state;

void play_sound(int16_t frequency, float duration,
                std::source_location caller = std::source_location::current());
void tone_init();
void tone_shutdown();
void tone_reset();
void start_playback();
void stop_playback();
void on_subtick(pc::Regs& regs);

// ToneQueue's entries live in its DOS block, four bytes each: duration, then divisor.
bool tone_queue_full();
void tone_queue_append(ToneEntry entry);
ToneEntry tone_queue_take();
void tone_queue_clear();
