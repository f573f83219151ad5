/*
 * Runs the console's printing routines on a virtual PC and checks the screen cells, the BIOS
 * cursor word, the display events and the bytes sent to a handle. run_console starts the console,
 * runs the test's calls in the guest and returns a copy of the global console_state. Output goes
 * to the screen, or to a byte stream once handle 1 is marked as a file. The console prints on all
 * rows but the last, and scrolls that window when a line end needs another row. Console positions
 * count from 1, while configured cursors, events and BIOS words count from 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "tests/support/virtual_pc.h"

namespace {

using Kind = pc::DisplayEvent::Kind;

pc::Config screen(uint8_t columns, uint8_t rows, uint8_t cursor_row = 0, uint8_t cursor_col = 0) {
  pc::Config c;
  c.video.columns = columns;
  c.video.mode = columns == 40 ? 1 : 3;
  c.video.rows = rows;
  c.video.cursor_row = cursor_row;
  // A column equal to the width is allowed and means a full row: 80 on an 80-column screen becomes
  // column 81 in console_state.
  c.video.cursor_col = cursor_col;
  return c;
}

// Writes a row of the colour screen as if it stood there before the program ran.
void put_row(testpc::VirtualPc& vpc, int row, const std::string& text, uint8_t columns = 80) {
  // Attribute 1Eh differs from the 07h that the console and its scrolls use, so a cell left alone
  // can be told from a rewritten one. The cells are those of page 0 at B8000h.
  for (size_t i = 0; i < text.size(); ++i)
    vpc.machine->memory.write16(0xB8000 + 2u * ((row - 1) * columns + static_cast<uint32_t>(i)),
                                static_cast<uint16_t>(0x1E00 | static_cast<uint8_t>(text[i])));
}

ConsoleState run_console(testpc::VirtualPc& vpc, const std::function<void()>& body) {
  ConsoleState s;
  vpc.run_guest([&] {
    console_start();
    body();
    s = console_state;
  });
  return s;
}

TEST(ConsolePrint, EmptyLineAtColumnOneMovesDownAndLeavesTheRowAlone) {
  testpc::VirtualPc vpc(screen(80, 25, 4, 0));
  put_row(vpc, 5, "keep");
  ConsoleState s = run_console(vpc, [] { print_line(""); });
  EXPECT_EQ(s.cursor_row, 6);
  EXPECT_EQ(s.cursor_col, 1);
  EXPECT_EQ(vpc.row_text(5).substr(0, 4), "keep");
  EXPECT_EQ(vpc.cell_attr(5, 1), 0x1E);
  EXPECT_TRUE(vpc.events_of(Kind::cell).empty());
}

TEST(ConsolePrint, EmptyTextDoesNothingEvenOnAFullRow) {
  testpc::VirtualPc vpc(screen(80, 25, 2, 80));  // one past the last column: the row is full
  ConsoleState s = run_console(vpc, [] { print_text(""); });
  EXPECT_EQ(s.cursor_row, 3);
  EXPECT_EQ(s.cursor_col, 81);
  // An empty text must not prepare the screen either: the flag stays false and no row is started,
  // though the cursor is past the last column.
  EXPECT_FALSE(s.screen_ready);
  for (const auto& e : vpc.display.events) EXPECT_EQ(e.kind, Kind::page_select);
}

TEST(ConsolePrint, FullRowMovesOnOnlyWhenOneMoreCharacterComes) {
  for (bool then_line_end : {false, true}) {
    testpc::VirtualPc vpc(screen(80, 25, 0, 0));
    ConsoleState full, after;
    vpc.run_guest([&] {
      console_start();
      // The eightieth character leaves column 81 pending instead of moving to row 2. The next
      // call, a line end or an X, then uses up that single move.
      for (int i = 0; i < 80; ++i) print_text(std::string(1, static_cast<char>('0' + i % 10)));
      full = console_state;
      if (then_line_end) print_line("");
      else print_text("X");
      after = console_state;
    });
    EXPECT_EQ(full.cursor_row, 1);
    EXPECT_EQ(full.cursor_col, 81);
    EXPECT_EQ(vpc.row_text(1), std::string("0123456789").append(70, ' ').replace(10, 70, [] {
      std::string s;
      for (int i = 10; i < 80; ++i) s += static_cast<char>('0' + i % 10);
      return s;
    }()));
    EXPECT_EQ(after.cursor_row, 2) << "a full row and a line end give no empty row";
    EXPECT_EQ(after.cursor_col, then_line_end ? 1 : 2);
    EXPECT_EQ(vpc.cell_char(2, 1), then_line_end ? ' ' : 'X');
  }
}

TEST(ConsolePrint, LineOfExactlyWidthFillsOneRow) {
  testpc::VirtualPc vpc(screen(40, 25));
  std::string line(40, '=');
  ConsoleState s = run_console(vpc, [&] {
    print_line(line);
    print_text("n");
  });
  EXPECT_EQ(vpc.row_text(1), line);
  EXPECT_EQ(vpc.cell_char(2, 1), 'n');
  EXPECT_EQ(s.cursor_row, 2);
}

TEST(ConsolePrint, LineOneLongerThanWidthBreaksByCharacter) {
  testpc::VirtualPc vpc(screen(40, 25, 0, 0));
  std::string line = std::string(40, 'a') + "b";
  // At 41 characters the line cannot fit on one row, so it is broken after 40; b takes row 2 and
  // the line end leads to row 3.
  ConsoleState s = run_console(vpc, [&] { print_line(line); });
  EXPECT_EQ(vpc.row_text(1), std::string(40, 'a'));
  EXPECT_EQ(vpc.cell_char(2, 1), 'b');
  EXPECT_EQ(vpc.cell_char(2, 2), ' ');
  EXPECT_EQ(s.cursor_row, 3);
  EXPECT_EQ(s.cursor_col, 1);
}

TEST(ConsolePrint, TextThatDoesNotFitStartsOnTheNextRow) {
  testpc::VirtualPc vpc(screen(80, 25, 6, 0));
  put_row(vpc, 7, std::string(80, '.'));
  ConsoleState s = run_console(vpc, [] {
    // The dots in columns 76 to 80 show whether moving to row 8 clears the rest of row 7.
    print_text(std::string(75, 'x'));
    print_text("123456");  // 75 + 6 > 80
  });
  EXPECT_EQ(vpc.row_text(7), std::string(75, 'x') + ".....") << "the rest of the old row stays";
  EXPECT_EQ(vpc.row_text(8).substr(0, 6), "123456");
  EXPECT_EQ(s.cursor_row, 8);
  EXPECT_EQ(s.cursor_col, 7);
}

TEST(ConsolePrint, TextThatJustFitsStaysOnTheRow) {
  testpc::VirtualPc vpc(screen(80, 25));
  ConsoleState s = run_console(vpc, [] {
    print_text(std::string(75, 'x'));
    print_text("12345");
  });
  EXPECT_EQ(vpc.row_text(1), std::string(75, 'x') + "12345");
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 81);
  EXPECT_EQ(vpc.bios_cursor_word(), 0x0050) << "the BIOS cursor word may stand one past the last column";
}

// Text written later by DOS starts where ours ended, a full row's word one past the last column.
TEST(ConsolePrint, BiosCursorWordStandsJustAfterTheLastStore) {
  struct Case {
    const char* what;
    std::function<void()> print;
    // The high byte is the row and the low byte the column. Eighty characters end at row 0, column
    // 80, or 0050h; in the second case the return starts row 1 and two letters follow, 0102h; the
    // line end after abc gives row 1, column 0, 0100h.
    uint16_t word;
  } cases[] = {
      {"a first text of W characters", [] { print_text(std::string(80, 'w')); }, 0x0050},
      {"code by code", [] { print_text("a\rbc"); }, 0x0102},
      {"a line end after the store", [] { print_line("abc"); }, 0x0100},
  };
  for (const Case& c : cases) {
    testpc::VirtualPc vpc(screen(80, 25));
    run_console(vpc, c.print);
    EXPECT_EQ(vpc.bios_cursor_word(), c.word) << c.what;
  }
}

// After a line end that DOS wrote to the screen, which scrolled by itself if it had to.
TEST(ConsolePrint, FollowingALineEndNeverPassesTheWindowBottom) {
  struct Case {
    uint8_t row, col, expected_row;
  } cases[] = {{5, 30, 6}, {24, 1, 24}, {25, 81, 24}};
  for (const Case& c : cases) {
    testpc::VirtualPc vpc(screen(80, 25));
    ConsoleState s = run_console(vpc, [&] {
      console_state.cursor_row = c.row;
      console_state.cursor_col = c.col;
      // The row goes up by one but stops at 24, the window's bottom on a 25-row screen: 5 gives 6,
      // while 24 and 25 both give 24.
      console_follow_line_end();
    });
    EXPECT_EQ(s.cursor_row, c.expected_row) << "from row " << int{c.row};
    EXPECT_EQ(s.cursor_col, 1);
    EXPECT_TRUE(vpc.events_of(Kind::scroll_up).empty());
  }
}

TEST(ConsolePrint, LineEndOnTheBottomRowScrollsTheWindowOnly) {
  for (uint8_t rows : {uint8_t{25}, uint8_t{43}, uint8_t{50}}) {
    // rows - 2 counted from 0 is the window's last row: 23 for a 25-row screen, which is row 24
    // counted from 1. The line end there lifts "bottom" to row 23, drops "top" and leaves row 25
    // to the status line.
    testpc::VirtualPc vpc(screen(80, rows, static_cast<uint8_t>(rows - 2), 0));
    put_row(vpc, 1, "top");
    put_row(vpc, 2, "second");
    put_row(vpc, rows, "status line");
    ConsoleState s = run_console(vpc, [] { print_line("bottom"); });
    std::vector<std::string> r = vpc.screen_rows();
    ASSERT_EQ(r.size(), rows);
    EXPECT_EQ(r[0], "second") << rows << " rows";
    EXPECT_EQ(r[rows - 3], "bottom");
    EXPECT_EQ(r[rows - 2], "");
    EXPECT_EQ(r[rows - 1], "status line");
    EXPECT_EQ(vpc.cell_attr(rows - 1, 1), 0x07) << "the new row is blank in attribute 07h";
    EXPECT_EQ(s.cursor_row, rows - 1);
    auto scrolls = vpc.events_of(Kind::scroll_up);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].row, 0);
    EXPECT_EQ(scrolls[0].bottom, rows - 2);
    EXPECT_EQ(scrolls[0].right, 79);
    EXPECT_EQ(scrolls[0].lines, 1);
  }
}

TEST(ConsolePrint, CursorOnTheLastRowScrollsBeforeTheFirstOutput) {
  // Row 25 lies outside the window, so one scroll makes space and the output starts on row 24;
  // "prompt above" moves from row 24 to 23.
  testpc::VirtualPc vpc(screen(80, 25, 24, 0));
  put_row(vpc, 24, "prompt above");
  put_row(vpc, 25, "C:\\>zingtap");
  ConsoleState s = run_console(vpc, [] { print_text("echo"); });
  std::vector<std::string> r = vpc.screen_rows();
  EXPECT_EQ(r[22], "prompt above");
  EXPECT_EQ(r[23], "echo");
  EXPECT_EQ(r[24], "C:\\>zingtap") << "row R is never written";
  EXPECT_EQ(s.cursor_row, 24);
  EXPECT_EQ(vpc.events_of(Kind::scroll_up).size(), 1u);
}

TEST(ConsolePrint, CursorOnTheLastRowAndALineEndFirstScrollsTwice) {
  testpc::VirtualPc vpc(screen(80, 25, 24, 0));
  put_row(vpc, 24, "was on R-1");
  ConsoleState s = run_console(vpc, [] {
    // The first scroll brings the cursor into the window at row 24. The line end then needs a new
    // row and scrolls again, so the old row 24 ends as row 22.
    print_line("");
    print_text("echo");
  });
  std::vector<std::string> r = vpc.screen_rows();
  EXPECT_EQ(r[21], "was on R-1");
  EXPECT_EQ(r[22], "");
  EXPECT_EQ(r[23], "echo");
  EXPECT_EQ(s.cursor_row, 24);
  EXPECT_EQ(vpc.events_of(Kind::scroll_up).size(), 2u);
}

TEST(ConsolePrint, OutputStartsExactlyAtTheCursorAndClearsNothing) {
  testpc::VirtualPc vpc(screen(80, 25, 10, 30));
  put_row(vpc, 11, "left of the cursor............|right");
  ConsoleState s = run_console(vpc, [] { print_text("AB"); });
  EXPECT_EQ(vpc.row_text(11).substr(0, 36), "left of the cursor............ABight");
  EXPECT_EQ(s.cursor_col, 33);
  EXPECT_TRUE(vpc.events_of(Kind::mode_set).empty());
  EXPECT_TRUE(vpc.events_of(Kind::scroll_up).empty());
}

TEST(ConsolePrint, GraphicsModeAtStartSetsTextModeAndStartsTopLeft) {
  pc::Config cfg = screen(80, 30, 12, 40);
  // Mode 12h is a graphics mode, so the configured cursor is of no use: printing sets mode 3 with
  // 25 rows and begins at row 1, column 1.
  cfg.video.mode = 0x12;
  testpc::VirtualPc vpc(cfg);
  ConsoleState s = run_console(vpc, [] { print_text("Hi"); });
  auto modes = vpc.events_of(Kind::mode_set);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].mode, 3);
  EXPECT_EQ(modes[0].rows, 25);
  EXPECT_EQ(vpc.row_text(1).substr(0, 2), "Hi");
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 3);
  EXPECT_EQ(vpc.display.events.front().kind, Kind::page_select);
  EXPECT_EQ(vpc.display.events[1].kind, Kind::mode_set) << "the mode is set before the first store";
}

// The cursor is hidden at the first store; after that only line ends call the BIOS.
TEST(ConsolePrint, HiddenCursorMeansNoBiosCallPerStore) {
  testpc::VirtualPc vpc(screen(80, 25, 3, 5));
  run_console(vpc, [] {
    for (int i = 0; i < 10; ++i) print_text("\xF9");
    print_line("");
    for (int i = 0; i < 10; ++i) print_text("-");
  });
  auto places = vpc.events_of(Kind::cursor_position);
  auto shapes = vpc.events_of(Kind::cursor_shape);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].shape, 0x2707);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].row, 3);
  EXPECT_EQ(places[0].col, 6) << "placed just after the first store";
  EXPECT_EQ(places[1].row, 4);
  EXPECT_EQ(places[1].col, 0);
  EXPECT_EQ(vpc.cell_char(4, 6), 0xF9);
  // The last ten dashes raise no cursor event, yet the word has moved to column 10: the console
  // updates it in the data area itself, and a cursor placement is asked for just at the first
  // store and the line end.
  EXPECT_EQ(vpc.bios_cursor_word(), (4 << 8) | 10);
}

TEST(ConsolePrint, FinishShowsTheCursorAtTheOutputPosition) {
  testpc::VirtualPc vpc(screen(80, 25, 7, 0));
  run_console(vpc, [] {
    print_text("abc");
    console_finish();
  });
  auto places = vpc.events_of(Kind::cursor_position);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.back().row, 7);
  EXPECT_EQ(places.back().col, 3);
  EXPECT_EQ(vpc.events_of(Kind::cursor_shape).back().shape, 0x0607);
  EXPECT_EQ(vpc.display.events.back().kind, Kind::cursor_shape);
}

TEST(ConsolePrint, FinishLeavesAnUntouchedScreenAlone) {
  testpc::VirtualPc vpc(screen(80, 25, 7, 0));
  // With the output in a file the screen was never prepared, so finishing must not place or show a
  // cursor.
  vpc.handles.info[1] = testpc::kFileInfo;
  run_console(vpc, [] {
    print_line("to the file");
    console_finish();
  });
  for (const auto& e : vpc.display.events) EXPECT_EQ(e.kind, Kind::page_select);
}

TEST(ConsolePrint, WritesToTheCurrentPage) {
  pc::Config cfg = screen(80, 25);
  cfg.video.page = 2;
  cfg.video.cursor_row = 24;
  testpc::VirtualPc vpc(cfg);
  run_console(vpc, [] { print_line("on page two"); });
  EXPECT_EQ(vpc.row_text(23, 2).substr(0, 11), "on page two");
  EXPECT_EQ(vpc.row_text(23, 0).substr(0, 11), std::string(11, ' '));
  auto scrolls = vpc.events_of(Kind::scroll_up);
  // Row 24 counted from 0 is below the window, so the first text causes one scroll and the line
  // end another, which carries the text from row 24 to row 23.
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(scrolls[0].page, 2);
  for (const auto& e : vpc.events_of(Kind::cell)) EXPECT_EQ(e.page, 2);
}

// A BIOS may lay its pages out at other distances than the console would compute.
TEST(ConsolePrint, PagesLieWhereTheBiosLaysThemOut) {
  pc::Config cfg = screen(80, 25);
  cfg.video.page = 1;
  testpc::VirtualPc vpc(cfg);
  // These words are changed after power-on and before the console starts. The console must follow
  // them: p, 70h, appears at offset 1100h, and offset 1000h, where 80 x 25 cells would put page 1,
  // stays blank.
  vpc.machine->memory.write16(pc::bda::kPageSize, 0x1100);
  vpc.machine->memory.write16(pc::bda::kPageStart, 0x1100);
  run_console(vpc, [] { print_text("p1"); });
  EXPECT_EQ(vpc.machine->memory.read16(0xB8000 + 0x1100), 0x0770);
  EXPECT_EQ(vpc.machine->memory.read16(0xB8000 + 0x1000), 0x0720);
}

TEST(ConsolePrint, MonochromeScreenLivesAtB000) {
  pc::Config cfg;
  cfg.video.adapter = pc::Adapter::mda;
  cfg.video.monitor = pc::Monitor::monochrome;
  cfg.video.mode = 7;
  testpc::VirtualPc vpc(cfg);
  run_console(vpc, [] { print_text("mono"); });
  EXPECT_EQ(vpc.machine->memory.read16(0xB0000), 0x076D);
  EXPECT_EQ(vpc.machine->memory.read16(0xB8000), 0x0000);
  EXPECT_EQ(vpc.events_of(Kind::cell).size(), 4u);
}

TEST(ConsolePrint, CarriageReturnInsideATextIsALineEnd) {
  testpc::VirtualPc vpc(screen(80, 25));
  ConsoleState s = run_console(vpc, [] { print_text("ab\rcd"); });
  EXPECT_EQ(vpc.row_text(1).substr(0, 3), "ab ");
  EXPECT_EQ(vpc.row_text(2).substr(0, 3), "cd ");
  EXPECT_EQ(s.cursor_row, 2);
}

// --- the stream ---

TEST(ConsoleStream, FileReceivesExactlyTheCodesAndLineEnds) {
  testpc::VirtualPc vpc(screen(40, 25, 5, 5));
  vpc.handles.info[1] = testpc::kFileInfo;
  ConsoleState s = run_console(vpc, [] {
    print_line("");
    // These are 45 separate texts of one character, so the break at width 40 has to come from the
    // column kept for the stream, not from the cursor at column 6.
    for (int i = 0; i < 45; ++i) print_text(i % 2 ? "-" : "\xF9");
    print_line("");
  });
  std::string expected = "\r\n";
  for (int i = 0; i < 45; ++i) {
    if (i == 40) expected += "\r\n";  // before the (W + 1)th echo character
    expected += i % 2 ? "-" : "\xF9";
  }
  expected += "\r\n";
  EXPECT_EQ(vpc.handles.text(), expected);
  EXPECT_EQ(vpc.handles.attempts, expected.size()) << "one DOS write per byte";
  EXPECT_EQ(s.cursor_row, 6);
  EXPECT_EQ(s.cursor_col, 6);
  EXPECT_EQ(s.stream_col, 1);
  for (const auto& e : vpc.display.events) EXPECT_EQ(e.kind, Kind::page_select);
  EXPECT_EQ(vpc.bios_cursor_word(), (5 << 8) | 5);
}

TEST(ConsoleStream, LostBytesAreSkippedAndOutputGoesOn) {
  testpc::VirtualPc vpc(screen(80, 25));
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.handles.outcome = [](uint8_t, size_t index) {
    pc::WriteResult r;
    // Attempts 1 and 2 are b and c. They are not tried again: four letters and two line-end bytes
    // make six attempts.
    if (index == 1 || index == 2) r.outcome = pc::WriteResult::Outcome::lost;
    return r;
  };
  run_console(vpc, [] { print_line("abcd"); });
  EXPECT_EQ(vpc.handles.text(), "ad\r\n");
  EXPECT_EQ(vpc.handles.attempts, 6u);
}

}  // namespace
