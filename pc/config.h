#pragma once
// How a virtual PC is built: everything a test or the host may choose.
#include <cstdint>
#include <string>

#include "pc/host_ports.h"

namespace pc {

enum class Adapter { mda, cga, ega, mcga, vga };
enum class Monitor { monochrome, color200, enhanced };

struct VideoConfig {
  Adapter adapter = Adapter::vga;
  Monitor monitor = Monitor::enhanced;
  uint8_t mode = 3;          // BIOS video mode at start
  uint8_t columns = 80;      // what INT 10h function 0Fh reports
  uint8_t rows = 25;         // what INT 10h function 11h/30h reports (DL + 1)
  bool has_font_info = true; // INT 10h function 11h/30h exists (EGA and later)
  uint8_t page = 0;          // current display page
  uint8_t cursor_row = 0;    // 0-based, as the BIOS keeps it
  uint8_t cursor_col = 0;
  uint16_t cursor_shape = 0x0607;
};

struct DosConfig {
  uint8_t major = 6;
  uint8_t minor = 22;
  uint16_t psp_segment = 0x1000;
  uint16_t memory_top_segment = 0xA000;  // end of conventional memory
};

struct Config {
  VideoConfig video;
  DosConfig dos;
  // The raw command tail as DOS would lay it out at PSP:81h, without the closing CR. At most
  // 126 bytes are placed; the loader closes it with CR.
  std::string command_tail;
  // Channel 0 takes a new count at the end of its current half-cycle, as the real chip does,
  // instead of restarting at once; the first fast tick can then come up to 28 ms later.
  bool channel0_reload_at_half_cycle = false;
};

}  // namespace pc
