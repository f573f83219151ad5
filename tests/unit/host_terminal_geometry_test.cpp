// From the terminal's size and cursor to the PC's screen.
#include <gtest/gtest.h>

#include "host/terminal/cursor_query.h"
#include "host/terminal/screen_layout.h"

namespace {

// The report is ESC [ row ; column R, and it has to be picked out of whatever the user typed
// ahead. An unfinished report, a missing number or a zero counts as not found, since terminal
// positions start at 1.
TEST(CursorReport, FoundAmongOtherInput) {
  struct Case {
    std::string input;
    bool found;
    int row, col;
  };
  const Case cases[] = {
      {"\x1b[12;40R", true, 12, 40},
      {"typed ahead\x1b[1;1R", true, 1, 1},
      {"\x1b[A\x1b[24;80R", true, 24, 80},  // an arrow key typed before the answer
      {"\x1b[12;40", false, 0, 0},          // not complete yet
      {"\x1b[;40R", false, 0, 0},
      {"\x1b[12R", false, 0, 0},
      {"\x1b[0;0R", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    int row = 0, col = 0;
    EXPECT_EQ(host::parse_cursor_report(c.input, row, col), c.found);
    // On a failed parse only the return value is checked; what row and col then hold is left open.
    if (c.found) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(col, c.col);
    }
  }
}

// Rows are matched from the bottom: screen row = cursor_row - 1 + screen rows - terminal rows,
// held at 0 or above. With 49 rows and the cursor on 30 that is 29 + 43 - 49 = 23; with 80 rows
// and the cursor on 3 it is 2 + 50 - 80, below zero, so 0. Columns only shift to count from 0 and
// stop at the last one, so 100 becomes 79.
TEST(ScreenLayout, FitsTheTerminalAndBottomAlignsTheCursor) {
  struct Case {
    const char* what;
    int rows, cols, cursor_row, cursor_col;
    uint8_t mode, columns, screen_rows, row, col;  // row and col from 0, as the BIOS keeps them
  };
  const Case cases[] = {
      {"classic terminal, cursor on the last row", 24, 80, 24, 1, 3, 80, 25, 24, 0},
      {"cursor on the first row of 24", 24, 80, 1, 1, 3, 80, 25, 1, 0},
      {"25 rows", 25, 80, 10, 5, 3, 80, 25, 9, 4},
      {"42 rows are still 25", 42, 80, 42, 1, 3, 80, 25, 24, 0},
      {"43 rows", 43, 80, 43, 1, 3, 80, 43, 42, 0},
      {"49 rows are 43", 49, 80, 30, 1, 3, 80, 43, 23, 0},
      {"50 rows", 50, 100, 1, 1, 3, 80, 50, 0, 0},
      {"tall terminal, cursor high up: row 1", 80, 80, 3, 1, 3, 80, 50, 0, 0},
      {"79 columns are 40", 30, 79, 30, 1, 1, 40, 25, 24, 0},
      {"cursor beyond the screen's width", 24, 132, 24, 100, 3, 80, 25, 24, 79},
      {"tiny terminal", 5, 20, 5, 1, 1, 40, 25, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::TerminalGeometry g;
    g.rows = c.rows;
    g.cols = c.cols;
    g.cursor_row = c.cursor_row;
    g.cursor_col = c.cursor_col;
    pc::VideoConfig v = host::video_for_terminal(&g);
    EXPECT_EQ(v.mode, c.mode);
    EXPECT_EQ(v.columns, c.columns);
    EXPECT_EQ(v.rows, c.screen_rows);
    EXPECT_EQ(v.cursor_row, c.row);
    EXPECT_EQ(v.cursor_col, c.col);
    EXPECT_EQ(v.cursor_shape, 0x0607);
  }
  // A null geometry stands for no terminal: 80 by 25 with the cursor on the last row, 24 when
  // counted from 0.
  pc::VideoConfig none = host::video_for_terminal(nullptr);
  EXPECT_EQ(none.columns, 80);
  EXPECT_EQ(none.rows, 25);
  EXPECT_EQ(none.cursor_row, 24);
}

// Null must be accepted like an empty name, because getenv returns null for an unset variable.
TEST(ScreenLayout, OnlyADumbOrUnnamedTerminalGetsNoControlSequences) {
  EXPECT_FALSE(host::takes_control_sequences(nullptr));
  EXPECT_FALSE(host::takes_control_sequences(""));
  EXPECT_FALSE(host::takes_control_sequences("dumb"));
  EXPECT_TRUE(host::takes_control_sequences("xterm-256color"));
  EXPECT_TRUE(host::takes_control_sequences("linux"));
  EXPECT_TRUE(host::takes_control_sequences("tmux-256color"));
}

}  // namespace
