// play_sound: check and convert a request, hold the caller until the sound has nearly caught up,
// then queue it and make sure it plays.
#include <algorithm>
#include <cmath>

#include "pc/guest.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace {
constexpr uint16_t kIllegalFunctionCall = 5;
constexpr double kUnitsPerTick = 22;  // a unit is two thirds of a subtick
constexpr double kMostTicks = 65535;
constexpr double kMostUnits = 65535;
constexpr uint16_t kSilenceDivisor = 18;  // 1193180 / 65535: a carrier above hearing
constexpr int16_t kLowestFrequency = 37;  // lower ones give a divisor above 32767

uint16_t divisor_for(int16_t frequency_hz) {
  if (frequency_hz == 0) return kSilenceDivisor;
  if (frequency_hz < kLowestFrequency) raise_error(kIllegalFunctionCall);
  return static_cast<uint16_t>(1193180 / frequency_hz);
}

// At most two entries wait behind the sounding one, so the caller keeps step with the sound.
void wait_for_admission() {
  while ((tone_state.waiting_count | tone_state.remaining_subticks) >= 2) pc::hlt();
}
}  // namespace

void play_sound(int16_t frequency_hz, float duration_ticks, std::source_location caller) {
  note_service_call(caller);
  if (std::signbit(duration_ticks)) raise_error(kIllegalFunctionCall);
  if (duration_ticks == 0) {
    stop_playback();
    return;
  }
  // NaN and infinities fail here too: they compare as out of range.
  double ticks = static_cast<double>(duration_ticks);
  if (!(std::nearbyint(ticks) <= kMostTicks)) raise_error(kIllegalFunctionCall);
  // 22 times a float is exact in a double, so only this one rounding happens.
  double units = std::fmin(std::nearbyint(kUnitsPerTick * ticks), kMostUnits);
  if (units == 0) return;

  wait_for_admission();
  while (tone_queue_full()) pc::hlt();
  uint32_t u = static_cast<uint32_t>(units);
  uint16_t duration_subticks = static_cast<uint16_t>(std::min<uint32_t>(u + u / 2, 65535));
  uint16_t divisor = divisor_for(frequency_hz);

  pc::cli();
  tone_queue_append(ToneEntry{duration_subticks, divisor});
  tone_state.waiting_count = static_cast<uint16_t>(tone_state.waiting_count + 1);
  pc::sti();

  start_playback();
}
