#pragma once
// The PC hardware the tone service drives.
#include <cstdint>

namespace tone_ports {
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kIrq0 = 0x01;
constexpr uint16_t kChannel0 = 0x40;
constexpr uint16_t kChannel2 = 0x42;
constexpr uint16_t kTimerControl = 0x43;
constexpr uint8_t kChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3, binary
constexpr uint16_t kSpeaker = 0x61;
constexpr uint8_t kSpeakerBits = 0x03;  // channel 2 gate, speaker data
constexpr uint8_t kTimerVector = 0x08;
constexpr uint8_t kInheritedTimerVector = 0xF0;
}  // namespace tone_ports
