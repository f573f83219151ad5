// BIOS video: the cursor, display pages, scrolling and teletype output.
#include "pc/bios_video.h"
#include "pc/machine.h"

namespace pc {

void BiosVideo::set_cursor_shape(Regs& r) {
  // The shape is one word for the whole display: it is stored without a page, and get_cursor
  // returns it for whichever page is asked about.
  m_.memory.write16(bda::kCursorShape, r.cx.x);
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::cursor_shape;
  e.page = active_page();
  e.shape = r.cx.x;
  emit(e);
}

void BiosVideo::set_cursor_position(Regs& r) {
  uint8_t page = r.bh() & 7;
  set_cursor_word(page, r.dh(), r.dl());
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::cursor_position;
  e.page = page;
  e.row = r.dh();
  e.col = r.dl();
  emit(e);
}

void BiosVideo::get_cursor(Regs& r) {
  r.dx.x = cursor_word(r.bh());
  r.cx.x = m_.memory.read16(bda::kCursorShape);
}

void BiosVideo::select_page(Regs& r) {
  uint8_t page = r.al();
  // A page the current mode does not have leaves the data area as it was and sends no event.
  if (page >= page_count(config_.adapter, mode(), columns(), rows())) return;
  m_.memory.write8(bda::kCurrentPage, page);
  // Page 2 with a page size of 4096 starts at 8192; scroll_up divides by the same size to get the
  // page number back.
  m_.memory.write16(bda::kPageStart, static_cast<uint16_t>(page * m_.memory.read16(bda::kPageSize)));
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::page_select;
  e.page = page;
  emit(e);
}

void BiosVideo::scroll_up(Regs& r) {
  // The BIOS scrolls the page whose start the data area holds.
  uint16_t size = m_.memory.read16(bda::kPageSize);
  uint8_t page = static_cast<uint8_t>(size ? m_.memory.read16(bda::kPageStart) / size : 0);
  scroll_region(page, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
}

void BiosVideo::scroll_region(uint8_t page, uint8_t lines, uint8_t attribute, uint8_t top,
                              uint8_t left, uint8_t bottom, uint8_t right) {
  if (is_graphics_mode(mode())) return;
  uint8_t cols = columns(), n_rows = rows();
  // A window reaching past the screen is cut to it, so a caller may pass 255 for the last row or
  // column. The emptiness test has to follow, since cutting can leave top below bottom.
  if (bottom >= n_rows) bottom = static_cast<uint8_t>(n_rows - 1);
  if (right >= cols) right = static_cast<uint8_t>(cols - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines >= height) lines = 0;  // more rows than the window has: it is cleared
  uint32_t base = page_base(page);
  auto cell = [&](int row, int col) { return base + 2u * static_cast<uint32_t>(row * cols + col); };
  int kept = lines == 0 ? 0 : height - lines;
  for (int i = 0; i < kept; ++i)
    for (int c = left; c <= right; ++c)
      m_.memory.write16(cell(top + i, c), m_.memory.read16(cell(top + i + lines, c)));
  uint16_t blank = static_cast<uint16_t>(attribute << 8 | 0x20);
  for (int i = kept; i < height; ++i)
    for (int c = left; c <= right; ++c) m_.memory.write16(cell(top + i, c), blank);
  DisplayEvent e;
  e.kind = DisplayEvent::Kind::scroll_up;
  e.page = page;
  e.row = top;
  e.col = left;
  e.bottom = bottom;
  e.right = right;
  e.lines = lines;
  e.attribute = attribute;
  emit(e);
}

void BiosVideo::put_char_at_cursor(uint8_t page, uint8_t character) {
  uint8_t cols = columns(), n_rows = rows();
  uint16_t at = cursor_word(page);
  // The word holds the row in its high byte: 0x1805 is row 24, column 5.
  int row = at >> 8, col = at & 0xFF;
  auto line_feed = [&] {
    if (row + 1 < n_rows) {
      ++row;
      return;
    }
    row = n_rows - 1;
    // The new bottom row takes the attribute of the cell the cursor stands on.
    uint8_t attr = m_.memory.read8(page_base(page) + 2u * static_cast<uint32_t>(row * cols) + 1);
    scroll_region(page, 1, attr, 0, 0, static_cast<uint8_t>(n_rows - 1), static_cast<uint8_t>(cols - 1));
  };
  switch (character) {
    case 7: return;  // the bell: no display change
    case 8: if (col > 0) --col; break;
    case 10: line_feed(); break;
    case 13: col = 0; break;
    default:
      // A cursor left one past the last column stands for a full row.
      if (col >= cols) {
        col = 0;
        line_feed();
      }
      // Machine::write8 lets the video code know of the stored cell. Only the character byte
      // changes, so the cell keeps its attribute. In graphics modes nothing is stored, yet the
      // cursor still advances.
      if (!is_graphics_mode(mode()))
        m_.write8(page_base(page) + 2u * static_cast<uint32_t>(row * cols + col), character);
      // The last column wraps at once: column 79 of 80 becomes column 0 of the next row.
      if (++col >= cols) {
        col = 0;
        line_feed();
      }
      break;
  }
  Regs r;
  r.bx.set_hi(page);
  r.dx.set_hi(static_cast<uint8_t>(row));
  r.dx.set_lo(static_cast<uint8_t>(col));
  set_cursor_position(r);
}

}  // namespace pc
