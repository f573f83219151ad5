// The driver (drivers/input/misc/pcspkr.c) takes a SND_TONE value v and programs the timer with
//
//     count = PIT_TICK_RATE / v      for 20 < v < 32767, in unsigned integer division,
//                                    and switches the speaker off for any other value,
//
// where PIT_TICK_RATE is 1193182, not the 1193180 that the program divides by. So v gives
// divisor d exactly when d * v <= 1193182 < (d + 1) * v. The largest candidate, v = 1193182 / d,
// always meets the first half; if it misses the second, no whole number gives d, and the nearer of
// the divisors of v and v + 1 is played (only divisors above about 1092 can miss; of those the
// program makes, nine do, by one count). The driver reaches divisors 1193182 / 32766 = 36 to
// 1193182 / 21 = 56818.
//
//   900 Hz of the program: divisor 1325; 1193182 / 1325 = 900, and 1193182 / 900 = 1325.
//   its highest tone, divisor 36: 1193182 / 36 = 33143 is past the driver's top, but any v from
//   32249 to 32766 gives 36; the top one is taken.
#include "host/speaker/pc_speaker_tone.h"

#include <time.h>

#include <algorithm>

namespace host::sound {
namespace {

constexpr uint32_t kDriverTickRate = 1193182;
constexpr uint32_t kLowestHz = 21;
constexpr uint32_t kHighestHz = 32766;
constexpr uint32_t kSmallestDivisor = kDriverTickRate / kHighestHz;  // 36
constexpr uint32_t kLargestDivisor = kDriverTickRate / kLowestHz;    // 56818

uint32_t driver_divisor(uint32_t hz) { return kDriverTickRate / hz; }

}  // namespace

int32_t tone_hz_for_divisor(uint32_t divisor) {
  if (divisor < kSmallestDivisor || divisor > kLargestDivisor) return 0;
  const uint32_t top = std::clamp(kDriverTickRate / divisor, kLowestHz, kHighestHz);
  if (driver_divisor(top) == divisor || top == kHighestHz) return static_cast<int32_t>(top);
  // top gives a divisor above this one, top + 1 one below: the nearer of the two.
  const uint32_t above = driver_divisor(top) - divisor;
  const uint32_t below = divisor - driver_divisor(top + 1);
  return static_cast<int32_t>(above <= below ? top : top + 1);
}

int32_t tone_hz_for(const pc::SpeakerChange& change) {
  return change.output.constant() ? 0 : tone_hz_for_divisor(change.divisor);
}

input_event tone_event(int32_t hz, uint64_t now_ns) {
  input_event event{};
  event.input_event_sec = static_cast<decltype(event.input_event_sec)>(now_ns / 1000000000);
  event.input_event_usec = static_cast<decltype(event.input_event_usec)>(now_ns % 1000000000 / 1000);
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  return event;
}

input_event tone_event(int32_t hz) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return tone_event(hz, static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec));
}

}  // namespace host::sound
