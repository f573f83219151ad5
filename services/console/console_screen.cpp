// Text on the screen: cells stored straight into display memory at the service's own cursor.
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/console/console_internal.h"

namespace {

ConsoleState& s = console_state;

void bios(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::Regs r;
  r.ax.x = ax;
  r.bx.x = bx;
  r.cx.x = cx;
  r.dx.x = dx;
  pc::int86(0x10, r);
}

void scroll_window() {
  // The BIOS scrolls the page whose start the data area holds: make that ours for the call.
  uint16_t saved_start = pc::peekw(0x40, 0x4E);
  uint8_t saved_page = pc::peekb(0x40, 0x62);
  pc::pokew(0x40, 0x4E, static_cast<uint16_t>(s.page * s.page_size));
  pc::pokeb(0x40, 0x62, s.page);
  uint8_t lines = s.window_top == s.window_bottom ? 0 : 1;
  bios(static_cast<uint16_t>(0x0600 | lines), static_cast<uint16_t>(s.fill_attribute << 8),
       static_cast<uint16_t>((s.window_top - 1) << 8),
       static_cast<uint16_t>((s.window_bottom - 1) << 8 | (s.width - 1)));
  pc::pokew(0x40, 0x4E, saved_start);
  pc::pokeb(0x40, 0x62, saved_page);
}

void set_text_mode() {
  // The VGA takes its row count from the scan lines and the font: 350 lines of 8 for 43 rows,
  // 400 for 25 and 50; the EGA has only 350.
  if (s.rows == 43) bios(0x1201, 0x0030);
  else bios(0x1202, 0x0030);
  bios(s.text_mode);
  if (s.rows != 25) bios(0x1112, 0x0000);
  if (uint16_t size = pc::peekw(0x40, 0x4C)) s.page_size = size;
  screen_select_page();
}

void first_screen_access() {
  if (s.screen_ready) return;
  s.screen_ready = true;
  if (s.needs_mode_set) set_text_mode();
  if (s.pending_scroll) scroll_window();
}

uint16_t cell_offset(uint8_t row, uint8_t col) {
  return static_cast<uint16_t>(s.page * s.page_size + 2 * ((row - 1) * s.width + (col - 1)));
}

void store(uint8_t code) {
  pc::pokew(s.display_segment, cell_offset(s.cursor_row, s.cursor_col),
            static_cast<uint16_t>(s.text_attribute << 8 | code));
  ++s.cursor_col;
}

// Once hidden, the cursor stays where it is until a line end: stores make no BIOS call.
void cursor_update() {
  if (s.cursor_shape == kHiddenCursor) return;
  screen_place_cursor(s.cursor_row, s.cursor_col <= s.width ? s.cursor_col : s.width);
  screen_set_cursor_shape(kHiddenCursor);
}

// Text written later by DOS or the shell starts where ours ends; the column may be W.
void set_bios_cursor_word() {
  pc::pokew(0x40, static_cast<uint16_t>(0x50 + 2 * s.page),
            static_cast<uint16_t>((s.cursor_row - 1) << 8 | (s.cursor_col - 1)));
}

void store_one(uint8_t code) {
  if (code == 13) {
    screen_line_end();
    return;
  }
  if (s.cursor_col == s.width + 1) screen_line_end();
  first_screen_access();
  store(code);
  cursor_update();
  set_bios_cursor_word();
}

}  // namespace

void screen_place_cursor(uint8_t row, uint8_t col) {
  first_screen_access();
  bios(0x0200, static_cast<uint16_t>(s.page << 8), 0, static_cast<uint16_t>((row - 1) << 8 | (col - 1)));
}

void screen_set_cursor_shape(uint16_t shape) {
  bios(0x0100, 0, shape);
  s.cursor_shape = shape;
}

void screen_select_page() { bios(static_cast<uint16_t>(0x0500 | s.page)); }

void screen_line_end() {
  first_screen_access();
  s.cursor_col = 1;
  if (s.cursor_row == s.rows) s.cursor_row = s.window_bottom;
  if (s.cursor_row == s.window_bottom) scroll_window();
  else ++s.cursor_row;
  screen_place_cursor(s.cursor_row, 1);
  if (s.cursor_shape != kHiddenCursor) screen_set_cursor_shape(kHiddenCursor);
}

void screen_write(const Text& text) {
  if (text.empty()) return;
  bool one_pass = s.cursor_col - 1 + text.size() <= s.width;
  for (unsigned char c : text)
    if (c < 32) one_pass = false;
  if (!one_pass) {
    for (unsigned char c : text) store_one(c);
    return;
  }
  first_screen_access();
  for (unsigned char c : text) store(c);
  cursor_update();
  set_bios_cursor_word();
}
