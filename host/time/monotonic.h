#pragma once
// The monotonic clock in nanoseconds, and back to the timespec that the system's waits take.
#include <time.h>

#include <cstdint>

namespace host {

constexpr uint64_t kNsPerSecond = 1000000000;

inline uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * kNsPerSecond + static_cast<uint64_t>(t.tv_nsec);
}

// A time or a duration in nanoseconds, as a timespec.
inline timespec to_timespec(uint64_t ns) {
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace host
