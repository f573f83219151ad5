// The interval timer's ports: control words (43h) and counts (40h, 42h) by low and high byte.
#include "pc/pit.h"

namespace pc {

namespace {
uint32_t full_count(uint32_t written) { return written == 0 ? 65536 : written; }
}  // namespace

bool Pit::ByteLoader::take(uint8_t value, uint32_t& count) {
  switch (access) {
    case 1:
      count = value;
      return true;
    case 2:
      count = static_cast<uint32_t>(value) << 8;
      return true;
    default:
      if (!low_written) {
        pending_low = value;
        low_written = true;
        return false;
      }
      low_written = false;
      count = pending_low | (static_cast<uint32_t>(value) << 8);
      return true;
  }
}

std::optional<SquareWave> Pit::write(uint16_t port, uint8_t value, uint64_t now) {
  uint32_t count = 0;
  switch (port) {
    case 0x40:
      if (ch0_.loader.take(value, count)) load_channel0(full_count(count), now);
      return std::nullopt;
    case 0x42:
      if (ch2_.loader.take(value, count)) return load_channel2(full_count(count), now);
      return std::nullopt;
    case 0x43:
      return control_word(value, now);
    default:
      return std::nullopt;  // channel 1 refreshes memory; nothing here depends on it
  }
}

std::optional<SquareWave> Pit::channel2_becomes(const SquareWave& output, uint64_t now) {
  const bool same = rebased(ch2_.output, now) == output;
  ch2_.output = output;
  if (same) return std::nullopt;
  return output;
}

// Control word: bits 7-6 channel, 5-4 access (0 latches a count), 3-1 mode, 0 BCD. The program
// never reads a count back nor counts in BCD, so latches and BCD are not modelled.
std::optional<SquareWave> Pit::control_word(uint8_t value, uint64_t now) {
  unsigned channel = value >> 6;
  uint8_t access = static_cast<uint8_t>((value >> 4) & 3);
  if (access == 0) return std::nullopt;
  uint8_t mode = static_cast<uint8_t>((value >> 1) & 7);
  if (mode > 5) mode = static_cast<uint8_t>(mode - 4);  // 6 and 7 are 2 and 3 again
  if (channel == 0) {
    ch0_.loader = ByteLoader{access};
    ch0_.waiting_for_count = true;
  } else if (channel == 2) {
    ch2_.loader = ByteLoader{access};
    ch2_.mode = mode;
    ch2_.waiting_for_count = true;
    return channel2_becomes(SquareWave{now, 1, 0, 0, 0}, now);  // a control word sets it high
  }
  return std::nullopt;
}

// Nothing in the program reads a counter back.
uint8_t Pit::read(uint16_t, uint64_t) { return 0; }

uint32_t Pit::channel0_count() const { return ch0_.count; }
uint32_t Pit::channel2_count() const { return ch2_.count; }

}  // namespace pc
