#pragma once
// BIOS video services (INT 10h) over text display memory at B800h (colour) or B000h (monochrome),
// keeping the BIOS data area in step.
#include <cstdint>

#include "pc/config.h"
#include "pc/regs.h"

namespace pc {

class Machine;

class BiosVideo {
 public:
  explicit BiosVideo(Machine& m) : m_(m) {}
  // Lays the display out as the configuration says: BDA fields, mode, cursor, blank pages.
  void power_on(const VideoConfig& config);
  void int10(Regs& regs);
  // A store into display memory (B0000h to BFFFFh) at this address: the cell holding it changed.
  void memory_written(uint32_t linear);
  // INT 10h function 0Eh, which DOS uses to show console output.
  void teletype(uint8_t character);

 private:
  Machine& m_;
  VideoConfig config_;
};

}  // namespace pc
