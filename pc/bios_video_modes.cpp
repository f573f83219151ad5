// BIOS video: modes, fonts and the answers that tell adapters and monitors apart.
#include "pc/bios_video.h"
#include "pc/machine.h"

namespace pc {

namespace {

struct ModeShape {
  uint8_t columns;
  uint8_t rows;
};

// A mode not listed gets 80 x 25. The row count must never be 0, since set_mode divides by it.
ModeShape shape_of_mode(uint8_t mode) {
  switch (mode) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x0D: case 0x13: return {40, 25};
    case 0x11: case 0x12: return {80, 30};
    default: return {80, 25};
  }
}

uint16_t memory_at_segment(Adapter adapter) {
  switch (adapter) {
    case Adapter::mda: return 0x1000;
    case Adapter::cga: return 0x4000;
    default: return 0x8000;
  }
}

}  // namespace

// Modes 7 and 0Fh are the monochrome ones met here: both have their low three bits set.
uint16_t display_segment_of_mode(uint8_t mode) { return (mode & 7) == 7 ? 0xB000 : 0xB800; }

bool is_graphics_mode(uint8_t mode) {
  return (mode >= 4 && mode <= 6) || mode == 8 || (mode >= 0x0D && mode <= 0x13) || mode == 0x40;
}

// Rounded up to a multiple of 256: 80 x 25 takes 4000 bytes and becomes 4096, 80 x 50 takes 8000
// and becomes 8192.
uint16_t page_bytes(uint8_t columns, uint8_t rows) {
  uint32_t bytes = 2u * columns * rows;
  return static_cast<uint16_t>((bytes + 0xFF) & ~0xFFu);
}

// The answer stays within 1 to 8. With 80 x 25, a CGA has 4000h / 1000h = 4 pages and a VGA 8; at
// 80 x 50 the VGA's pages double in size and 4 are left.
uint8_t page_count(Adapter adapter, uint8_t, uint8_t columns, uint8_t rows) {
  uint16_t size = page_bytes(columns, rows);
  if (size == 0) return 1;
  uint32_t n = memory_at_segment(adapter) / size;
  if (n > 8) n = 8;
  return static_cast<uint8_t>(n == 0 ? 1 : n);
}

// Bit 7 of AL asks for display memory to be kept and is not part of the mode number, so it is
// stripped before the mode is stored. The event goes out last, when the data area and memory
// already describe the new screen.
void BiosVideo::set_mode(Regs& r) {
  uint8_t md = r.al() & 0x7F;
  bool keep_memory = (r.al() & 0x80) != 0;
  ModeShape s = shape_of_mode(md);
  Memory& mem = m_.memory;
  mem.write8(bda::kVideoMode, md);
  mem.write16(bda::kColumns, s.columns);
  set_rows(s.rows);
  uint16_t height = 16;
  if (config_.adapter == Adapter::ega) height = config_.monitor == Monitor::color200 ? 8 : 14;
  else if (config_.adapter == Adapter::vga) height = static_cast<uint16_t>(next_scan_lines / s.rows);
  mem.write16(0x485, height);
  mem.write16(bda::kPageSize, is_graphics_mode(md) ? uint16_t{0x4000} : page_bytes(s.columns, s.rows));
  mem.write16(bda::kPageStart, 0);
  mem.write8(bda::kCurrentPage, 0);
  for (uint8_t p = 0; p < 8; ++p) set_cursor_word(p, 0, 0);
  bool mono = display_segment_of_mode(md) == 0xB000;
  mem.write16(bda::kCursorShape, mono ? 0x0B0C : 0x0607);
  mem.write16(bda::kCrtcBase, mono ? 0x3B4 : 0x3D4);
  if (!keep_memory) clear_memory(md);
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::mode_set;
  e.mode = md;
  e.columns = s.columns;
  // Asked of rows() rather than taken from the shape, because an adapter without a stored row
  // count shows 25 whatever the mode.
  e.rows = rows();
  emit(e);
}

void BiosVideo::get_mode(Regs& r) {
  r.ax.set_lo(mode());
  r.ax.set_hi(columns());
  r.bx.set_hi(active_page());
}

void BiosVideo::character_generator(Regs& r) {
  if (config_.adapter != Adapter::ega && config_.adapter != Adapter::vga &&
      config_.adapter != Adapter::mcga)
    return;
  uint8_t scan_lines_height = 8;
  switch (r.al()) {
    case 0x30:  // font information
      // Without font information the registers come back as they were, so the caller finds its own
      // values in them.
      if (!config_.has_font_info) return;
      r.cx.x = m_.memory.read16(0x485);
      r.dx.set_lo(static_cast<uint8_t>(rows() - 1));
      r.es = 0xC000;
      r.bp = 0;
      return;
    case 0x11: scan_lines_height = 14; break;
    case 0x12: scan_lines_height = 8; break;
    case 0x14: scan_lines_height = 16; break;
    default: return;
  }
  // A ROM font loaded with the mode recalculated: the rows follow from the scan lines.
  if (is_graphics_mode(mode()) || config_.adapter == Adapter::mcga) return;
  // The rows are the scan lines divided by the font height, fraction dropped: with the 8-line font
  // an EGA gets 350 / 8 = 43 rows, a VGA at 400 lines gets 50.
  uint16_t lines = config_.adapter == Adapter::ega ? 350 : next_scan_lines;
  if (display_segment_of_mode(mode()) == 0xB000 && config_.adapter == Adapter::ega) lines = 350;
  uint8_t n = static_cast<uint8_t>(lines / scan_lines_height);
  set_rows(n);
  m_.memory.write16(0x485, scan_lines_height);
  // A new row count changes the page size and so where pages 1 and up begin. Old contents and
  // cursors no longer fit, which is why everything is reset to a blank page 0 below.
  m_.memory.write16(bda::kPageSize, page_bytes(columns(), n));
  m_.memory.write16(bda::kPageStart, 0);
  m_.memory.write8(bda::kCurrentPage, 0);
  for (uint8_t p = 0; p < 8; ++p) set_cursor_word(p, 0, 0);
  clear_memory(mode());
  // The page layout changed, so to anyone watching it is a new screen.
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::mode_set;
  e.mode = mode();
  e.columns = columns();
  e.rows = n;
  emit(e);
}

// An adapter or subfunction not handled here leaves the registers untouched, and that is how a
// caller learns it is missing.
void BiosVideo::alternate_select(Regs& r) {
  if (config_.adapter != Adapter::ega && config_.adapter != Adapter::vga) return;
  if (r.bl() == 0x10) {
    bool mono = config_.monitor == Monitor::monochrome;
    r.bx.set_hi(mono ? 1 : 0);
    r.bx.set_lo(3);  // 256 KiB
    r.cx.set_hi(0);
    r.cx.set_lo(mono ? ega_switches::kMonochrome
                     : config_.monitor == Monitor::color200 ? ega_switches::kColor200
                                                            : ega_switches::kEnhanced);
  } else if (r.bl() == 0x30 && config_.adapter == Adapter::vga) {
    static constexpr uint16_t kLines[] = {200, 350, 400};
    if (r.al() > 2) return;
    // Only remembered: the screen stays as it is until set_mode or character_generator uses the
    // value. AL = 12h tells the caller that the choice was accepted; an AL above 2 has already
    // returned unchanged.
    next_scan_lines = kLines[r.al()];
    r.ax.set_lo(0x12);
  }
}

// AL = 1Bh on return marks the function as present. Other adapters, or a BX other than 0, get no
// answer and their buffer is not written.
void BiosVideo::state_information(Regs& r) {
  if ((config_.adapter != Adapter::vga && config_.adapter != Adapter::mcga) || r.bx.x != 0) return;
  bool mono = config_.monitor == Monitor::monochrome;
  uint8_t code = config_.adapter == Adapter::vga ? (mono ? display_code::kVgaMono : display_code::kVgaColor)
                                                 : (mono ? display_code::kMcgaMono : display_code::kMcgaColor);
  uint32_t buf = linear(r.es, r.di);
  Memory& mem = m_.memory;
  // Zeroed first, so that the fields not filled in below read as 0 and not as what the caller's
  // buffer held.
  for (uint32_t i = 0; i < 64; ++i) m_.write8(buf + i, 0);
  m_.write16(buf + 0x00, 0x0000);
  m_.write16(buf + 0x02, 0xF000);
  m_.write8(buf + 0x04, mode());
  m_.write16(buf + 0x05, columns());
  m_.write16(buf + 0x07, mem.read16(bda::kPageSize));
  m_.write16(buf + 0x09, mem.read16(bda::kPageStart));
  // Eight words from 0Bh to 1Ah, ending just before the cursor shape at 1Bh.
  for (uint32_t p = 0; p < 8; ++p) m_.write16(buf + 0x0B + 2 * p, cursor_word(static_cast<uint8_t>(p)));
  m_.write16(buf + 0x1B, mem.read16(bda::kCursorShape));
  m_.write8(buf + 0x1D, active_page());
  m_.write16(buf + 0x1E, mem.read16(bda::kCrtcBase));
  // The count itself, 25 for 25 rows, unlike the data area and function 11h, which give one less.
  m_.write8(buf + 0x22, rows());
  m_.write16(buf + 0x23, mem.read16(0x485));
  m_.write8(buf + 0x25, code);
  m_.write16(buf + 0x27, mono ? 0 : 16);
  m_.write8(buf + 0x29, page_count(config_.adapter, mode(), columns(), rows()));
  r.ax.set_lo(0x1B);
}

}  // namespace pc
