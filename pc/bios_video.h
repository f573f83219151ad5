#pragma once
// BIOS video services (INT 10h) over text display memory at B800h (colour) or B000h (monochrome),
// keeping the BIOS data area in step.
#include <cstdint>

#include "pc/config.h"
#include "pc/host_ports.h"
#include "pc/regs.h"

namespace pc {

class Machine;

// Display combination codes, as INT 10h function 1Bh reports the active display.
namespace display_code {
constexpr uint8_t kMda = 0x01;
constexpr uint8_t kCga = 0x02;
constexpr uint8_t kEgaColor = 0x04;
constexpr uint8_t kEgaMono = 0x05;
constexpr uint8_t kVgaMono = 0x07;
constexpr uint8_t kVgaColor = 0x08;
constexpr uint8_t kMcgaMono = 0x0B;
constexpr uint8_t kMcgaColor = 0x0C;
}  // namespace display_code

// EGA switch settings (INT 10h function 12h, BL = 10h, answer in CL) for each monitor.
namespace ega_switches {
constexpr uint8_t kColor200 = 0x07;   // colour display, 200 lines
constexpr uint8_t kEnhanced = 0x09;   // enhanced colour display, 350 lines
constexpr uint8_t kMonochrome = 0x0B;
}  // namespace ega_switches

// Where a text mode keeps its cells: B000h for the monochrome modes, B800h for the others.
uint16_t display_segment_of_mode(uint8_t mode);
bool is_graphics_mode(uint8_t mode);
// Bytes one page of a text screen takes, as the BIOS rounds it.
uint16_t page_bytes(uint8_t columns, uint8_t rows);
// How many pages of that size the adapter's memory at the mode's segment holds.
uint8_t page_count(Adapter adapter, uint8_t mode, uint8_t columns, uint8_t rows);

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
  // Scan lines chosen with function 12h, BL = 30h, for the next mode set (VGA): 200, 350, 400.
  uint16_t next_scan_lines = 400;

  void set_mode(Regs& r);
  void set_cursor_shape(Regs& r);
  void set_cursor_position(Regs& r);
  void get_cursor(Regs& r);
  void select_page(Regs& r);
  void scroll_up(Regs& r);
  void get_mode(Regs& r);
  void character_generator(Regs& r);
  void alternate_select(Regs& r);
  void state_information(Regs& r);

  void clear_memory(uint8_t mode);
  void set_rows(uint8_t rows);
  void emit(DisplayEvent event);
  uint8_t mode() const;
  uint8_t columns() const;
  uint8_t rows() const;
  uint8_t active_page() const;
  uint16_t cursor_word(uint8_t page) const;
  void set_cursor_word(uint8_t page, uint8_t row, uint8_t col);
  uint32_t page_base(uint8_t page) const;
  void put_char_at_cursor(uint8_t page, uint8_t character);
  void scroll_region(uint8_t page, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                     uint8_t bottom, uint8_t right);

  Machine& m_;
  VideoConfig config_;
};

}  // namespace pc
