/*
 * Serves INT 10h and turns stores into text memory into display events for the host. The mode,
 * width, page and cursors are read back from the BIOS data area at each use, not cached, so a
 * value stored there directly counts from the next call. What that area cannot tell, such as the
 * adapter, comes from the configuration that power_on keeps, so power_on has to run before the
 * rest. Events leave through emit, which stamps them with the machine's clock.
 */
#include "pc/bios_video.h"

#include "pc/machine.h"

namespace pc {

namespace {
bool has_ega_bios(Adapter a) { return a == Adapter::ega || a == Adapter::vga || a == Adapter::mcga; }
}  // namespace

void BiosVideo::power_on(const VideoConfig& config) {
  // Kept before anything else: set_rows below looks at config_.adapter to decide whether a row
  // count is stored at all.
  config_ = config;
  Memory& mem = m_.memory;
  bool mono = config.monitor == Monitor::monochrome;
  // Equipment word bits 4 and 5: the initial video mode the switches give.
  uint16_t equipment = static_cast<uint16_t>(mem.read16(bda::kEquipment) & ~0x0030);
  if (mono) equipment |= 0x0030;
  else if (config.columns == 40) equipment |= 0x0010;
  else equipment |= 0x0020;
  mem.write16(bda::kEquipment, equipment);

  mem.write8(bda::kVideoMode, config.mode);
  mem.write16(bda::kColumns, config.columns);
  set_rows(config.rows);
  // Character height in scan lines: 43 or 50 rows need the 8-line font (50 x 8 = 400); with 25
  // rows it is 14 on an EGA and 16 on the others.
  if (has_ega_bios(config.adapter))
    mem.write16(0x485, config.rows > 25 ? 8 : config.adapter == Adapter::ega ? 14 : 16);
  uint16_t size = is_graphics_mode(config.mode) ? uint16_t{0x4000} : page_bytes(config.columns, config.rows);
  mem.write16(bda::kPageSize, size);
  mem.write16(bda::kCrtcBase, display_segment_of_mode(config.mode) == 0xB000 ? 0x3B4 : 0x3D4);
  clear_memory(config.mode);
  // The loop zeroes the cursors of all eight pages, so the configured cursor must be set after it.
  for (uint8_t p = 0; p < 8; ++p) set_cursor_word(p, 0, 0);
  set_cursor_word(config.page, config.cursor_row, config.cursor_col);
  mem.write16(bda::kCursorShape, config.cursor_shape);
  mem.write8(bda::kCurrentPage, config.page);
  mem.write16(bda::kPageStart, static_cast<uint16_t>(config.page * size));
}

void BiosVideo::int10(Regs& r) {
  switch (r.ah()) {
    case 0x00: set_mode(r); break;
    case 0x01: set_cursor_shape(r); break;
    case 0x02: set_cursor_position(r); break;
    case 0x03: get_cursor(r); break;
    case 0x05: select_page(r); break;
    case 0x06: scroll_up(r); break;
    // Only eight pages have a cursor word, and cursor_word masks the page with 7: a BH of 9 would
    // otherwise move page 1's cursor, so it means the active page instead.
    case 0x0E: put_char_at_cursor(r.bh() < 8 ? r.bh() : active_page(), r.al()); break;
    case 0x0F: get_mode(r); break;
    case 0x11: character_generator(r); break;
    case 0x12: alternate_select(r); break;
    case 0x1B: state_information(r); break;
    default: break;  // a function this BIOS lacks leaves the registers alone
  }
}

// Works back from an address to page, row and column. In mode 3 with 80 x 25, B80A3h is offset
// A3h, rounded down to A2h (162) where the cell starts; that is cell 81 of page 0, so row 1,
// column 1. The character and attribute are read from memory, so the store must already have
// happened.
void BiosVideo::memory_written(uint32_t a) {
  uint8_t md = mode();
  if (is_graphics_mode(md)) return;
  uint32_t base = static_cast<uint32_t>(display_segment_of_mode(md)) << 4;
  if (a < base || a >= base + 0x8000) return;  // memory that this mode does not show
  uint32_t cell = (a - base) & ~1u;
  uint16_t size = m_.memory.read16(bda::kPageSize);
  if (size == 0) return;
  uint32_t page = cell / size;
  uint32_t index = (cell % size) / 2;
  uint8_t cols = columns();
  // The zero test on cols guards the division after it. The row test drops the padding of a
  // rounded page: 4096 bytes hold 2048 cells, but 80 x 25 shows 2000, and cell 2000 would be row
  // 25.
  if (page >= 8 || cols == 0 || index / cols >= rows()) return;
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::cell;
  e.page = static_cast<uint8_t>(page);
  e.row = static_cast<uint8_t>(index / cols);
  e.col = static_cast<uint8_t>(index % cols);
  e.character = m_.memory.read8(base + cell);
  e.attribute = m_.memory.read8(base + cell + 1);
  emit(e);
}

void BiosVideo::teletype(uint8_t character) { put_char_at_cursor(active_page(), character); }

void BiosVideo::emit(DisplayEvent e) {
  e.time_clocks = m_.now_clocks;
  m_.host.display.display_event(e);
}

uint8_t BiosVideo::mode() const { return m_.memory.read8(bda::kVideoMode); }
uint8_t BiosVideo::columns() const { return static_cast<uint8_t>(m_.memory.read16(bda::kColumns)); }
uint8_t BiosVideo::rows() const {
  // Only the EGA and later keep the row count; the older adapters always show 25.
  if (!has_ega_bios(config_.adapter)) return 25;
  return static_cast<uint8_t>(m_.memory.read8(bda::kRowsMinusOne) + 1);
}
void BiosVideo::set_rows(uint8_t n) {
  if (has_ega_bios(config_.adapter)) m_.memory.write8(bda::kRowsMinusOne, static_cast<uint8_t>(n - 1));
}
uint8_t BiosVideo::active_page() const { return m_.memory.read8(bda::kCurrentPage); }
uint16_t BiosVideo::cursor_word(uint8_t page) const {
  return m_.memory.read16(bda::kCursor + 2u * (page & 7u));
}
// Row in the high byte, column in the low: row 24, column 0 is stored as 1800h.
void BiosVideo::set_cursor_word(uint8_t page, uint8_t row, uint8_t col) {
  m_.memory.write16(bda::kCursor + 2u * (page & 7u), static_cast<uint16_t>(row << 8 | col));
}
uint32_t BiosVideo::page_base(uint8_t page) const {
  return (static_cast<uint32_t>(display_segment_of_mode(mode())) << 4) +
         static_cast<uint32_t>(page) * m_.memory.read16(bda::kPageSize);
}

// Takes the mode as an argument and fills the whole 32 KiB, so every page goes blank: spaces with
// attribute 07h in text, zeros in graphics.
void BiosVideo::clear_memory(uint8_t md) {
  uint32_t base = static_cast<uint32_t>(display_segment_of_mode(md)) << 4;
  bool graphics = is_graphics_mode(md);
  for (uint32_t a = 0; a < 0x8000; a += 2) m_.memory.write16(base + a, graphics ? 0x0000 : 0x0720);
}

}  // namespace pc
