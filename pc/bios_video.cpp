#include "pc/bios_video.h"

#include "pc/machine.h"

namespace pc {

// TODO(console helper): all functions the console service uses.
void BiosVideo::power_on(const VideoConfig& config) { config_ = config; }
void BiosVideo::int10(Regs&) {}
void BiosVideo::memory_written(uint32_t) {}
void BiosVideo::teletype(uint8_t) {}

}  // namespace pc
