/*
 * Drives the machine's video BIOS from guest code and checks what it leaves behind: the BIOS data
 * area, the cells in screen memory and the list of display events. A test fills in a
 * configuration, builds a virtual PC from it, issues interrupt 10h calls or direct pokes inside
 * run_guest and inspects the machine afterwards. Words written through machine->memory before the
 * run prepare the screen without adding display events, so the events examined come from the
 * guest. Rows and columns count from 0 in registers, cursor words and events, but from 1 in
 * cell_char and cell_attr.
 */
#include <gtest/gtest.h>

#include <string>

#include "pc/guest.h"
#include "tests/support/virtual_pc.h"

namespace {

using Kind = pc::DisplayEvent::Kind;

pc::Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::Regs r;
  r.ax.x = ax;
  r.bx.x = bx;
  r.cx.x = cx;
  r.dx.x = dx;
  pc::int86(0x10, r);
  return r;
}

void teletype(const std::string& s) {
  // The loop variable is unsigned so that a code above 7Fh keeps AH at 0Eh: F9h gives 0EF9h, where
  // a sign-extended char would fill AH with ones.
  for (unsigned char c : s) int10(static_cast<uint16_t>(0x0E00 | c));
}

TEST(BiosVideo, PowerOnLaysOutTheDataAreaAsConfigured) {
  struct Case {
    pc::Adapter adapter;
    pc::Monitor monitor;
    uint8_t mode, columns, rows, page;
    // Equipment bits 4 and 5 are 10h for 40-column colour, 20h for 80-column colour and 30h for
    // monochrome. A page is two bytes a cell, rounded up: 40 x 25 takes 2000 bytes in 0800h, 80 x
    // 25 takes 4000 in 1000h, 80 x 50 takes 8000 in 2000h.
    uint16_t equipment_bits, page_size, crtc;
  } cases[] = {
      {pc::Adapter::vga, pc::Monitor::enhanced, 3, 80, 25, 0, 0x20, 0x1000, 0x3D4},
      {pc::Adapter::vga, pc::Monitor::enhanced, 3, 80, 50, 1, 0x20, 0x2000, 0x3D4},
      {pc::Adapter::cga, pc::Monitor::color200, 1, 40, 25, 3, 0x10, 0x0800, 0x3D4},
      {pc::Adapter::mda, pc::Monitor::monochrome, 7, 80, 25, 0, 0x30, 0x1000, 0x3B4},
  };
  for (const Case& c : cases) {
    pc::Config cfg;
    cfg.video = {c.adapter, c.monitor, c.mode, c.columns, c.rows, true, c.page, 5, 9, 0x0607};
    testpc::VirtualPc vpc(cfg);
    const pc::Memory& m = vpc.machine->memory;
    EXPECT_EQ(m.read16(pc::bda::kEquipment) & 0x30, c.equipment_bits);
    EXPECT_EQ(m.read8(pc::bda::kVideoMode), c.mode);
    EXPECT_EQ(m.read16(pc::bda::kColumns), c.columns);
    EXPECT_EQ(m.read16(pc::bda::kPageSize), c.page_size);
    EXPECT_EQ(m.read16(pc::bda::kPageStart), c.page * c.page_size);
    EXPECT_EQ(m.read8(pc::bda::kCurrentPage), c.page);
    // The data area keeps one cursor word for each page, row in the high byte, so row 5 and column
    // 9 read 0509h at twice the page number.
    EXPECT_EQ(m.read16(pc::bda::kCursor + 2u * c.page), 0x0509);
    EXPECT_EQ(m.read16(pc::bda::kCrtcBase), c.crtc);
    EXPECT_EQ(vpc.cell_char(1, 1, c.page), ' ');
    EXPECT_EQ(vpc.cell_attr(1, 1, c.page), 0x07);
  }
}

TEST(BiosVideo, AdapterQueriesAnswerOnlyWhereTheAdapterHasThem) {
  struct Case {
    pc::Adapter adapter;
    pc::Monitor monitor;
    bool has_font_info;
    uint8_t state_al;       // 1Bh: 1Bh when supported
    uint8_t display_code;   // 1Bh: byte 25h of the table
    uint8_t ega_bl;         // 12h/10h: BL stays 10h without an EGA BIOS
    uint8_t rows_dl;        // 11h/30h: DL stays at its preset 24 without the function
  } cases[] = {
      {pc::Adapter::vga, pc::Monitor::enhanced, true, 0x1B, 0x08, 0x03, 49},
      {pc::Adapter::vga, pc::Monitor::monochrome, true, 0x1B, 0x07, 0x03, 49},
      {pc::Adapter::mcga, pc::Monitor::enhanced, true, 0x1B, 0x0C, 0x10, 49},
      {pc::Adapter::ega, pc::Monitor::enhanced, true, 0x00, 0x00, 0x03, 49},
      {pc::Adapter::ega, pc::Monitor::enhanced, false, 0x00, 0x00, 0x03, 24},
      {pc::Adapter::cga, pc::Monitor::color200, true, 0x00, 0x00, 0x10, 24},
      {pc::Adapter::mda, pc::Monitor::monochrome, true, 0x00, 0x00, 0x10, 24},
  };
  for (const Case& c : cases) {
    pc::Config cfg;
    cfg.video.adapter = c.adapter;
    cfg.video.monitor = c.monitor;
    cfg.video.rows = 50;
    cfg.video.has_font_info = c.has_font_info;
    testpc::VirtualPc vpc(cfg);
    pc::Regs state, ega, font;
    vpc.run_guest([&] {
      state.ax.x = 0x1B00;
      state.es = 0x2000;
      state.di = 0;
      pc::int86(0x10, state);
      ega = int10(0x1200, 0xFF10);
      // DX starts at 24 so that an unanswered call is told from a real answer, which for 50 rows
      // is 49, the count minus one.
      font = int10(0x1130, 0, 0, 24);
    });
    EXPECT_EQ(state.al(), c.state_al) << static_cast<int>(c.adapter);
    EXPECT_EQ(vpc.machine->memory.read8(0x20025), c.display_code);
    EXPECT_EQ(ega.bl(), c.ega_bl);
    EXPECT_EQ(font.dl(), c.rows_dl);
  }
}

TEST(BiosVideo, EgaSwitchesTellTheMonitor) {
  struct Case {
    pc::Monitor monitor;
    uint8_t bh, cl;
  } cases[] = {{pc::Monitor::enhanced, 0, 0x09}, {pc::Monitor::color200, 0, 0x07}, {pc::Monitor::monochrome, 1, 0x0B}};
  for (const Case& c : cases) {
    pc::Config cfg;
    cfg.video.adapter = pc::Adapter::ega;
    cfg.video.monitor = c.monitor;
    testpc::VirtualPc vpc(cfg);
    pc::Regs r;
    // BH goes in as FFh, so a 0 for colour or a 1 for monochrome can only be an answer.
    vpc.run_guest([&] { r = int10(0x1200, 0xFF10); });
    EXPECT_EQ(r.bh(), c.bh);
    EXPECT_EQ(r.cl(), c.cl);
  }
}

TEST(BiosVideo, ModeSetClearsAndFontLoadSetsRows) {
  struct Case {
    pc::Adapter adapter;
    uint16_t scan_lines_ax;  // 12h/30h before the mode set, 0 for none
    uint8_t rows;
  } cases[] = {
      {pc::Adapter::vga, 0, 50}, {pc::Adapter::vga, 0x1201, 43}, {pc::Adapter::ega, 0, 43}};
  for (const Case& c : cases) {
    pc::Config cfg;
    cfg.video.adapter = c.adapter;
    testpc::VirtualPc vpc(cfg);
    vpc.machine->memory.write16(0xB8000, 0x1E41);
    vpc.run_guest([&] {
      // The scan line choice takes effect at the next mode set, so it has to come first. 350 lines
      // hold 43 rows of the 8-line font loaded below; 400 lines hold 50.
      if (c.scan_lines_ax) int10(c.scan_lines_ax, 0x0030);
      int10(0x0003);
      EXPECT_EQ(vpc.machine->memory.read8(pc::bda::kRowsMinusOne), 24);
      int10(0x1112, 0);
    });
    EXPECT_EQ(vpc.machine->memory.read16(0xB8000), 0x0720);
    EXPECT_EQ(vpc.machine->memory.read8(pc::bda::kRowsMinusOne) + 1, c.rows);
    // Rounded up to a multiple of 100h: 43 rows need 6880 bytes, 1AE0h, and get 1B00h; 50 rows
    // need 1F40h and get 2000h.
    EXPECT_EQ(vpc.machine->memory.read16(pc::bda::kPageSize), (2 * 80 * c.rows + 0xFF) & ~0xFF);
    auto modes = vpc.events_of(Kind::mode_set);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes.back().rows, c.rows);
  }
}

TEST(BiosVideo, ModeSetWithBit7KeepsTheMemory) {
  testpc::VirtualPc vpc;
  vpc.machine->memory.write16(0xB8000, 0x1E41);
  vpc.run_guest([] { int10(0x0083); });
  EXPECT_EQ(vpc.machine->memory.read16(0xB8000), 0x1E41);
  EXPECT_EQ(vpc.machine->memory.read8(pc::bda::kVideoMode), 3);
}

TEST(BiosVideo, ScrollMovesTheWindowAndClearsWhenAskedForZeroOrTooManyRows) {
  for (uint8_t lines : {uint8_t{1}, uint8_t{0}, uint8_t{9}}) {
    testpc::VirtualPc vpc;
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col)
        vpc.machine->memory.write16(0xB8000 + 2u * static_cast<uint32_t>(row * 80 + col),
                                    static_cast<uint16_t>(0x1E00 | ('A' + row)));
    // Rows 2 to 5 (0-based), columns 10 to 19.
    vpc.run_guest([&] { int10(static_cast<uint16_t>(0x0600 | lines), 0x4F00, 0x020A, 0x0513); });
    // The window is four rows high. One line moves row 3, filled with D, up to row 2 and blanks
    // row 5 in attribute 4Fh; 0 and 9 both blank all four rows and are reported as 0 lines.
    bool cleared = lines != 1;
    EXPECT_EQ(vpc.cell_char(3, 11), cleared ? ' ' : 'D');
    EXPECT_EQ(vpc.cell_char(6, 11), ' ');
    EXPECT_EQ(vpc.cell_attr(6, 11), 0x4F);
    EXPECT_EQ(vpc.cell_char(3, 10), 'C') << "outside the window's columns";
    EXPECT_EQ(vpc.cell_char(7, 11), 'G') << "below the window";
    auto scrolls = vpc.events_of(Kind::scroll_up);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].lines, cleared ? 0 : 1);
    EXPECT_TRUE(vpc.events_of(Kind::cell).empty()) << "a scroll is one event, not cell stores";
  }
}

TEST(BiosVideo, TeletypeWrapsScrollsTheWholeScreenAndMovesTheCursor) {
  pc::Config cfg;
  cfg.video.cursor_row = 24;
  cfg.video.cursor_col = 78;
  testpc::VirtualPc vpc(cfg);
  vpc.machine->memory.write16(0xB8000 + 2 * 80, 0x0741);  // scrolled away
  vpc.machine->memory.write16(0xB8000 + 2 * 160, 0x0742);  // two scrolls bring it to the top
  // x and y fill columns 78 and 79 of the last row, and z goes to a new row after one scroll. The
  // backspace steps back onto z, ! replaces it, the bell moves nothing, and the line feed scrolls
  // a second time, so the row that began as number 2 ends at the top.
  vpc.run_guest([] { teletype("xyz\b!\a\r\nok"); });
  std::vector<std::string> rows = vpc.screen_rows();
  EXPECT_EQ(rows[0], "B");
  EXPECT_EQ(rows[22], std::string(78, ' ') + "xy");
  EXPECT_EQ(rows[23], "!") << "z wrapped to a new row, then the backspace let ! overwrite it";
  EXPECT_EQ(rows[24], "ok");
  EXPECT_EQ(vpc.bios_cursor_word(), (24 << 8) | 2);
  EXPECT_EQ(vpc.events_of(Kind::cursor_position).back().col, 2);
}

// The console leaves the cursor word one past the last column for a full row; the next
// character written by DOS starts the next row.
TEST(BiosVideo, TeletypeAtOnePastTheLastColumnStartsTheNextRow) {
  pc::Config cfg;
  cfg.video.cursor_row = 3;
  cfg.video.cursor_col = 80;
  testpc::VirtualPc vpc(cfg);
  vpc.run_guest([] { teletype("C"); });
  EXPECT_EQ(vpc.cell_char(5, 1), 'C');
  EXPECT_EQ(vpc.bios_cursor_word(), (4 << 8) | 1);
}

TEST(BiosVideo, OnlyVisibleStoresReachTheDisplay) {
  testpc::VirtualPc vpc;  // mode 3: cells at B800h, pages of 1000h bytes holding 4000 bytes
  vpc.run_guest([] {
    pc::pokew(0xB000, 0x0000, 0x0741);  // monochrome memory: not shown in mode 3
    pc::pokew(0xB800, 0x0FA0, 0x0741);  // past the last cell of page 0, before page 1
    pc::pokeb(0xB800, 0x00A3, 0x1E);    // the attribute of row 2, column 2
    pc::pokew(0xB800, 0x1000 + 2 * 81, 0x0742);  // page 1, row 2, column 2
  });
  auto cells = vpc.events_of(Kind::cell);
  // Two of the four stores hit cells. A3h is 163, or 160 + 3: row 1, column 1, odd byte, so an
  // attribute store alone raises an event. Cell 81 of page 1 is also row 1, column 1.
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].page, 0);
  EXPECT_EQ(cells[0].row, 1);
  EXPECT_EQ(cells[0].col, 1);
  EXPECT_EQ(cells[0].attribute, 0x1E);
  EXPECT_EQ(cells[1].page, 1);
  EXPECT_EQ(cells[1].row, 1);
  EXPECT_EQ(cells[1].character, 'B');
}

TEST(BiosVideo, PagesAreSelectedOnlyWithinTheAdapter) {
  pc::Config cfg;
  cfg.video.adapter = pc::Adapter::cga;
  cfg.video.monitor = pc::Monitor::color200;
  testpc::VirtualPc vpc(cfg);
  vpc.run_guest([] {
    int10(0x0503);
    int10(0x0504);  // a CGA holds four 80-column pages
  });
  // Page 3 starts at 3 x 1000h; the request for page 4 changes neither the data area nor the
  // display.
  EXPECT_EQ(vpc.machine->memory.read8(pc::bda::kCurrentPage), 3);
  EXPECT_EQ(vpc.machine->memory.read16(pc::bda::kPageStart), 0x3000);
  EXPECT_EQ(vpc.events_of(Kind::page_select).size(), 1u);
}

}  // namespace
