// Adopting the display at start, and finding where standard output and input lead.
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/console/console_internal.h"
#include "services/frame/frame.h"

ConsoleState console_state;

namespace {

enum class AdapterClass { vga, mcga, ega, cga, monochrome };
enum class MonitorType { monochrome, color200, enhanced };

struct Display {
  AdapterClass adapter = AdapterClass::cga;
  MonitorType monitor = MonitorType::color200;
};

// The VGA and MCGA name their display in the state table of function 1Bh; the EGA answers
// function 12h; older adapters are told apart by the equipment word alone.
Display identify_display() {
  uint16_t seg = data_group_segment();
  pc::Regs r;
  r.ax.x = 0x1B00;
  r.bx.x = 0;
  r.es = seg;
  r.di = kVideoStateBuffer;
  pc::int86(0x10, r);
  if (r.al() == 0x1B) {
    switch (pc::peekb(seg, kVideoStateBuffer + 0x25)) {
      case 0x07: return {AdapterClass::vga, MonitorType::monochrome};
      case 0x08: return {AdapterClass::vga, MonitorType::enhanced};
      case 0x0A: return {AdapterClass::mcga, MonitorType::color200};
      case 0x0B: return {AdapterClass::mcga, MonitorType::monochrome};
      case 0x0C: return {AdapterClass::mcga, MonitorType::enhanced};
      default: break;  // an older adapter behind a newer BIOS: ask as for those
    }
  }
  r = pc::Regs{};
  r.ax.x = 0x1200;
  r.bx.x = 0xFF10;
  pc::int86(0x10, r);
  if (r.bl() != 0x10) {
    if (r.bh() == 1) return {AdapterClass::ega, MonitorType::monochrome};
    uint8_t switches = r.cl() & 0x0F;
    // Switch settings 3 and 9 drive an enhanced display at 350 lines; the others at 200.
    bool enhanced = switches == 0x03 || switches == 0x09;
    return {AdapterClass::ega, enhanced ? MonitorType::enhanced : MonitorType::color200};
  }
  if ((pc::peekw(0x40, 0x10) & 0x30) == 0x30) return {AdapterClass::monochrome, MonitorType::monochrome};
  return {AdapterClass::cga, MonitorType::color200};
}

bool is_graphics(uint8_t mode) {
  return (mode >= 4 && mode <= 6) || mode == 8 || (mode >= 0x0D && mode <= 0x13) || mode == 0x40;
}

uint16_t page_bytes(uint8_t columns, uint8_t rows) {
  return static_cast<uint16_t>((2u * columns * rows + 0xFF) & ~0xFFu);
}

uint8_t pages_of(AdapterClass adapter, uint16_t page_size) {
  uint32_t memory = adapter == AdapterClass::monochrome ? 0x1000 : adapter == AdapterClass::cga ? 0x4000 : 0x8000;
  uint32_t n = memory / page_size;
  return static_cast<uint8_t>(n > 8 ? 8 : n == 0 ? 1 : n);
}

}  // namespace

void console_start_display() {
  ConsoleState& s = console_state;
  pc::Regs r;
  r.ax.x = 0x0F00;
  pc::int86(0x10, r);
  uint8_t mode = r.al() & 0x7F, columns = r.ah(), current_page = r.bh();

  Display display = identify_display();

  r = pc::Regs{};
  r.ax.x = 0x1130;
  r.bx.x = 0;
  r.dx.set_lo(24);  // left alone by a BIOS without the function: 25 rows
  pc::int86(0x10, r);
  uint8_t rows = static_cast<uint8_t>(r.dl() + 1);

  bool ega_or_vga = display.adapter == AdapterClass::ega || display.adapter == AdapterClass::vga;
  bool monochrome = display.monitor == MonitorType::monochrome || (mode & 7) == 7;
  if (monochrome) {
    s.width = 80;
    s.display_segment = 0xB000;
    s.text_mode = 7;
  } else if (columns == 40) {
    s.width = 40;
    s.display_segment = 0xB800;
    s.text_mode = mode == 0 ? 0 : 1;
  } else {
    s.width = 80;
    s.display_segment = 0xB800;
    s.text_mode = mode == 2 ? 2 : 3;
  }
  s.rows = 25;
  if (display.monitor != MonitorType::color200 &&
      ((rows == 43 && ega_or_vga) || (rows == 50 && display.adapter == AdapterClass::vga)))
    s.rows = rows;

  // A colour text mode on a monochrome monitor keeps its cells at B800h, not where the chosen
  // screen stores them: that too needs the mode set, or nothing stored would be seen.
  bool other_memory = !is_graphics(mode) && ((mode & 7) == 7) != (s.display_segment == 0xB000);
  s.needs_mode_set = is_graphics(mode) || columns != s.width || rows != s.rows || other_memory;

  s.window_top = 1;
  s.window_bottom = static_cast<uint8_t>(s.rows - 1);
  // The BIOS lays out the pages of the mode it set; ours are computed until we set one.
  uint16_t bios_page_size = pc::peekw(0x40, 0x4C);
  s.page_size = !s.needs_mode_set && bios_page_size ? bios_page_size : page_bytes(s.width, s.rows);
  s.page = current_page < pages_of(display.adapter, s.page_size) ? current_page : 0;
  r = pc::Regs{};
  r.ax.x = static_cast<uint16_t>(0x0500 | s.page);
  pc::int86(0x10, r);

  r = pc::Regs{};
  r.ax.x = 0x0300;
  r.bx.set_hi(s.page);
  pc::int86(0x10, r);
  s.cursor_row = r.dh() + 1 > s.rows ? s.rows : static_cast<uint8_t>(r.dh() + 1);
  s.cursor_col = r.dl() + 1 > s.width + 1 ? static_cast<uint8_t>(s.width + 1) : static_cast<uint8_t>(r.dl() + 1);
  s.start_cursor_shape = r.cx.x;
  if (r.ch() > r.cl()) s.start_cursor_shape = monochrome && s.rows == 25 ? 0x0C0C : 0x0707;
  if (s.needs_mode_set) {
    s.cursor_row = 1;
    s.cursor_col = 1;
  }
  s.pending_scroll = false;
  if (s.cursor_row == s.rows) {
    s.cursor_row = static_cast<uint8_t>(s.rows - 1);
    s.pending_scroll = true;
  }
  s.stream_col = 1;
  s.text_attribute = 0x07;
  s.fill_attribute = 0x07;
  s.cursor_shape = 0xFFFF;
  s.screen_ready = false;
}

namespace {
// Not a character device, or a device that is neither console input nor console output.
bool redirected(uint16_t handle) {
  pc::Regs r;
  r.ax.x = 0x4400;
  r.bx.x = handle;
  pc::int86(0x21, r);
  uint16_t info = r.carry ? 0 : r.dx.x;
  return (info & 0x0080) == 0 || (info & 0x0003) == 0;
}
}  // namespace

void console_start_devices() {
  console_state.output_redirected = redirected(1);
  console_state.input_redirected = redirected(0);
}

void console_start() {
  console_start_display();
  console_start_devices();
}
