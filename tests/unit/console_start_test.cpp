/*
 * Sets up simulated PCs with different displays, cursors and standard handles, runs console_start
 * on them as guest code and checks what it decided. One table of geometries feeds two
 * parameterised tests: the first reads the console's state right after the start, the second
 * prints two characters and looks at video memory and display events. Between them they pin a
 * split in time: the start only records a needed mode set or scroll, and the first output carries
 * out the mode set. The state is copied out inside the guest run and checked after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/console/console.h"
#include "tests/support/virtual_pc.h"

namespace {

using pc::Adapter;
using pc::Monitor;

// The fields down to page describe the machine as the console finds it; the rest are expectations
// and are not passed to the machine.
struct Geometry {
  const char* what;
  Adapter adapter;
  Monitor monitor;
  uint8_t mode, columns, rows;
  // When false, the row count in the configuration is not believed: an EGA set to 43 rows without
  // font information is taken as 25 rows, with no mode set.
  bool has_font_info;
  // The starting page is kept if the geometry has it, otherwise page 0 is taken. Page 5 on a CGA
  // stays 5 at 40 columns but becomes 0 at 80.
  uint8_t page;
  // What the console chooses.
  uint8_t width, chosen_rows;
  uint16_t segment;
  // True where the mode found can't be kept. VGA with 28 rows, for instance, goes back to 25 rows
  // through a mode set.
  bool needs_mode_set;
  uint8_t chosen_page;
  // A text mode that fits is kept, even 0 or 2. After a reset it is 7 on a monochrome monitor,
  // otherwise 1 for 40 columns and 3 for 80: graphics mode 4 gives 1, mode 0x12 gives 3.
  uint8_t text_mode;
};

const Geometry kGeometries[] = {
    {"vga_80x25", Adapter::vga, Monitor::enhanced, 3, 80, 25, true, 0, 80, 25, 0xB800, false, 0, 3},
    {"vga_40x25_mode1", Adapter::vga, Monitor::enhanced, 1, 40, 25, true, 0, 40, 25, 0xB800, false, 0, 1},
    {"vga_40x25_mode0_kept", Adapter::vga, Monitor::enhanced, 0, 40, 25, true, 0, 40, 25, 0xB800, false, 0, 0},
    {"vga_80x43", Adapter::vga, Monitor::enhanced, 3, 80, 43, true, 0, 80, 43, 0xB800, false, 0, 3},
    {"vga_80x50", Adapter::vga, Monitor::enhanced, 3, 80, 50, true, 0, 80, 50, 0xB800, false, 0, 3},
    {"vga_28_rows_reset_to_25", Adapter::vga, Monitor::enhanced, 3, 80, 28, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"ega_80x43", Adapter::ega, Monitor::enhanced, 3, 80, 43, true, 0, 80, 43, 0xB800, false, 0, 3},
    {"ega_50_rows_is_not_ega", Adapter::ega, Monitor::enhanced, 3, 80, 50, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"ega_43_on_200_line_monitor", Adapter::ega, Monitor::color200, 3, 80, 43, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"mcga_50_rows_not_taken", Adapter::mcga, Monitor::enhanced, 3, 80, 50, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"mda_mode7", Adapter::mda, Monitor::monochrome, 7, 80, 25, false, 0, 80, 25, 0xB000, false, 0, 7},
    {"vga_mono_mode7", Adapter::vga, Monitor::monochrome, 7, 80, 25, true, 0, 80, 25, 0xB000, false, 0, 7},
    {"vga_mono_monitor_colour_mode", Adapter::vga, Monitor::monochrome, 3, 80, 25, true, 0, 80, 25, 0xB000, true, 0, 7},
    {"cga_80x25", Adapter::cga, Monitor::color200, 3, 80, 25, false, 0, 80, 25, 0xB800, false, 0, 3},
    {"cga_mode2_kept", Adapter::cga, Monitor::color200, 2, 80, 25, false, 0, 80, 25, 0xB800, false, 0, 2},
    {"no_font_info_counts_25", Adapter::ega, Monitor::enhanced, 3, 80, 43, false, 0, 80, 25, 0xB800, false, 0, 3},
    {"graphics_mode_12h", Adapter::vga, Monitor::enhanced, 0x12, 80, 30, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"graphics_mode_4_40_columns", Adapter::cga, Monitor::color200, 4, 40, 25, false, 0, 40, 25, 0xB800, true, 0, 1},
    {"odd_column_count_gives_80", Adapter::vga, Monitor::enhanced, 3, 132, 25, true, 0, 80, 25, 0xB800, true, 0, 3},
    {"vga_page_3", Adapter::vga, Monitor::enhanced, 3, 80, 25, true, 3, 80, 25, 0xB800, false, 3, 3},
    {"cga_40_columns_page_5_of_8", Adapter::cga, Monitor::color200, 1, 40, 25, false, 5, 40, 25, 0xB800, false, 5, 1},
    {"cga_80_columns_page_5_of_4", Adapter::cga, Monitor::color200, 3, 80, 25, false, 5, 80, 25, 0xB800, false, 0, 3},
    {"vga_50_rows_page_5_of_4", Adapter::vga, Monitor::enhanced, 3, 80, 50, true, 5, 80, 50, 0xB800, false, 0, 3},
};

// The cursor is left at the configuration's default, and the first-output test relies on that
// being the top left corner.
pc::Config config_of(const Geometry& g) {
  pc::Config c;
  c.video.adapter = g.adapter;
  c.video.monitor = g.monitor;
  c.video.mode = g.mode;
  c.video.columns = g.columns;
  c.video.rows = g.rows;
  c.video.has_font_info = g.has_font_info;
  c.video.page = g.page;
  return c;
}

class ConsoleGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(ConsoleGeometry, ChoosesTheScreen) {
  const Geometry& g = GetParam();
  testpc::VirtualPc vpc(config_of(g));
  ConsoleState s;
  vpc.run_guest([&] {
    console_start();
    s = console_state;
  });
  EXPECT_EQ(s.width, g.width);
  EXPECT_EQ(s.rows, g.chosen_rows);
  EXPECT_EQ(s.window_top, 1);
  // The window stops one row above the bottom of the screen: 25 rows give a window from 1 to 24.
  EXPECT_EQ(s.window_bottom, g.chosen_rows - 1);
  EXPECT_EQ(s.display_segment, g.segment);
  EXPECT_EQ(s.needs_mode_set, g.needs_mode_set);
  EXPECT_EQ(s.page, g.chosen_page);
  EXPECT_EQ(s.text_mode, g.text_mode);
  EXPECT_FALSE(s.output_redirected);
  EXPECT_FALSE(s.screen_ready);
  // Selecting a page is the one display event allowed here; a mode set, a cell or a scroll would
  // fail the case.
  for (const auto& e : vpc.display.events)
    EXPECT_EQ(e.kind, pc::DisplayEvent::Kind::page_select) << "console_start changes nothing visible";
}

// The first output of a run in each geometry lands in the chosen screen's memory of the
// chosen page, in the mode the console chose, with R rows.
TEST_P(ConsoleGeometry, FirstOutputLandsOnTheChosenScreen) {
  const Geometry& g = GetParam();
  testpc::VirtualPc vpc(config_of(g));
  vpc.run_guest([&] {
    console_start();
    print_text("Hi");
  });
  pc::Memory& mem = vpc.machine->memory;
  EXPECT_EQ(mem.read8(pc::bda::kVideoMode), g.text_mode);
  EXPECT_EQ(mem.read16(pc::bda::kColumns), g.width);
  if (g.has_font_info) {
    EXPECT_EQ(mem.read8(pc::bda::kRowsMinusOne) + 1, g.chosen_rows);
  }
  // Read after the output, because a mode set may have changed the page size along with the mode.
  uint16_t page_size = mem.read16(pc::bda::kPageSize);
  // For segment 0xB800, page 3 and a page size of 0x1000 this is 0xB8000 + 0x3000 = 0xBB000.
  uint32_t base = pc::linear(g.segment, 0) + static_cast<uint32_t>(g.chosen_page) * page_size;
  EXPECT_EQ(mem.read16(base), 0x0748);  // the cursor stood at row 1, column 1
  // The low byte is the character, 0x69 for 'i', and the high byte the attribute 0x07. Each cell
  // takes two bytes, hence the step of 2.
  EXPECT_EQ(mem.read16(base + 2), 0x0769);
  EXPECT_EQ(mem.read8(pc::bda::kCurrentPage), g.chosen_page);
  auto modes = vpc.events_of(pc::DisplayEvent::Kind::mode_set);
  EXPECT_EQ(!modes.empty(), g.needs_mode_set);
  auto cells = vpc.events_of(pc::DisplayEvent::Kind::cell);
  ASSERT_EQ(cells.size(), 2u) << "each cell store reaches the display, and only those";
  EXPECT_EQ(cells[0].page, g.chosen_page);
  EXPECT_EQ(cells[0].character, 'H');
  // Display events count columns from 0, so the second character is in column 1.
  EXPECT_EQ(cells[1].col, 1);
}

// The names in the table become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Displays, ConsoleGeometry, testing::ValuesIn(kGeometries),
                         [](const testing::TestParamInfo<Geometry>& p) { return std::string(p.param.what); });

// The BIOS counts from 0, the console from 1; on the last row the first output scrolls first.
TEST(ConsoleStart, TakesTheCursorWhereItStandsAndOnTheLastRowWaitsForAScroll) {
  // BIOS row 9, column 17 becomes console row 10, column 18. BIOS row 24 would be row 25, which
  // lies below the window, so the console stays on row 24 and notes a pending scroll.
  struct Case {
    const char* what;
    uint8_t bios_row, bios_col;
    int row, col;
    bool pending_scroll;
  } cases[] = {
      {"mid-screen", 9, 17, 10, 18, false},
      {"on the last row", 24, 5, 24, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::Config cfg;
    cfg.video.cursor_row = c.bios_row;
    cfg.video.cursor_col = c.bios_col;
    cfg.video.cursor_shape = 0x0D0E;
    testpc::VirtualPc vpc(cfg);
    ConsoleState s;
    vpc.run_guest([&] {
      console_start();
      s = console_state;
    });
    EXPECT_EQ(s.cursor_row, c.row);
    EXPECT_EQ(s.cursor_col, c.col);
    // The shape found at the start is kept in a field of its own, apart from cursor_shape, so that
    // it can be given back at the end.
    EXPECT_EQ(s.start_cursor_shape, 0x0D0E);
    EXPECT_EQ(s.cursor_shape, 0xFFFF);
    EXPECT_EQ(s.pending_scroll, c.pending_scroll);
    EXPECT_TRUE(vpc.events_of(pc::DisplayEvent::Kind::scroll_up).empty()) << "not before the first output";
  }
}

// A cursor counts as hidden when bit 5 of the start line in the high byte is set, as in 0x2000 and
// 0x2707, or when the start line is beyond the end line, as in 0x0706. The replacement depends on
// the display: 0x0C0C on the MDA, 0x0707 in the other hidden cases.
TEST(ConsoleStart, HiddenCursorAtStartGetsTheDefaultShapeBack) {
  struct Case {
    Adapter adapter;
    Monitor monitor;
    uint8_t mode, rows;
    uint16_t shape, expected;
  } cases[] = {
      {Adapter::vga, Monitor::enhanced, 3, 25, 0x2000, 0x0707},
      {Adapter::vga, Monitor::enhanced, 3, 25, 0x2707, 0x0707},
      {Adapter::mda, Monitor::monochrome, 7, 25, 0x2000, 0x0C0C},
      {Adapter::ega, Monitor::monochrome, 7, 43, 0x0706, 0x0707},
      {Adapter::vga, Monitor::enhanced, 3, 25, 0x0505, 0x0505},  // start equal to end: shown
  };
  for (const Case& c : cases) {
    pc::Config cfg;
    cfg.video.adapter = c.adapter;
    cfg.video.monitor = c.monitor;
    cfg.video.mode = c.mode;
    cfg.video.rows = c.rows;
    cfg.video.cursor_shape = c.shape;
    testpc::VirtualPc vpc(cfg);
    // The whole program has to run, not just console_start, since the shape is given back on the
    // way out.
    vpc.run();  // the usage screen, then the cursor is given back
    auto shapes = vpc.events_of(pc::DisplayEvent::Kind::cursor_shape);
    ASSERT_FALSE(shapes.empty());
    // Only the last shape event counts; the program may change the shape earlier in the run.
    EXPECT_EQ(shapes.back().shape, c.expected) << std::hex << "shape " << c.shape;
  }
}


// In the DOS device word bit 7 marks a character device, bit 0 console input and bit 1 console
// output. Either console bit is enough for either handle, so 0x8081 on output is not redirected,
// while 0x0080 has neither bit and is.
TEST(ConsoleStart, DeviceTestOnHandlesOneAndZero) {
  struct Case {
    uint16_t out_info, in_info;
    bool output_redirected, input_redirected;
  } cases[] = {
      {testpc::kConsoleInfo, testpc::kConsoleInfo, false, false},
      {testpc::kFileInfo, testpc::kConsoleInfo, true, false},
      {testpc::kNulInfo, testpc::kFileInfo, true, true},
      {0x8081, 0x8082, false, false},  // console input only, console output only
      {0x0000, 0x0080, true, true},    // a character device that is neither
  };
  for (const Case& c : cases) {
    testpc::VirtualPc vpc;
    // Handle 1 is standard output and handle 0 standard input. Both words must be in place before
    // console_start asks for them.
    vpc.handles.info[1] = c.out_info;
    vpc.handles.info[0] = c.in_info;
    ConsoleState s;
    vpc.run_guest([&] {
      console_start();
      s = console_state;
    });
    EXPECT_EQ(s.output_redirected, c.output_redirected) << std::hex << c.out_info;
    EXPECT_EQ(s.input_redirected, c.input_redirected) << std::hex << c.in_info;
  }
}

}  // namespace
