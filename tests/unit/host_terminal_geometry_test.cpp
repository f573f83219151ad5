// From the terminal's size and cursor to the PC's screen.
#include <gtest/gtest.h>

#include "host/terminal/cursor_query.h"
#include "host/terminal/screen_layout.h"

namespace {

// The answers to the cursor question among keys: the attributes answer ends the exchange, and the
// position counts only right before it.
TEST(CursorQuestionAnswers, FoundAmongKeys) {
  struct Case {
    std::string input;
    bool over, position;
    size_t at, length;
    int row, col;
  };
  const Case cases[] = {
      {"\x1b[12;40R\x1b[?62;22c", true, true, 0, 17, 12, 40},
      {"typed\x1b[1;1R\x1b[?1;2cmore", true, true, 5, 13, 1, 1},
      {"\x1b[A\x1b[24;80R\x1b[?6c", true, true, 3, 13, 24, 80},  // an arrow key before the answers
      {"\x1b[1;2R\x1b[5;1R\x1b[?6c", true, true, 6, 11, 5, 1},   // Shift-F3 before the answers
      {"\x1b[5;1R\x1b[?6c\x1b[1;2R", true, true, 0, 11, 5, 1},   // and after them
      {"\x1b[5;1Rx\x1b[?6c", true, false, 7, 5, 0, 0},           // no position right before
      {"\x1b[?6c", true, false, 0, 5, 0, 0},
      {"\x1b[;40R\x1b[?6c", true, false, 6, 5, 0, 0},
      {"\x1b[0;3R\x1b[?6c", true, false, 6, 5, 0, 0},
      {"1;2R\x1b[?6c", true, false, 4, 5, 0, 0},
      {"\x1b[99999999;3R\x1b[?6c", true, true, 0, 18, 999999, 3},  // held below a million
      {"\x1b[12;40R", false, false, 0, 0, 0, 0},                    // the exchange not over yet
      {"\x1b[12;40R\x1b[?62;2", false, false, 0, 0, 0, 0},
      {"\x1b[1;2R", false, false, 0, 0, 0, 0},
      {"", false, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    host::ExchangeAnswers a = host::find_exchange_answers(c.input);
    EXPECT_EQ(a.over, c.over);
    EXPECT_EQ(a.position, c.position);
    if (!c.over) continue;
    EXPECT_EQ(a.at, c.at);
    EXPECT_EQ(a.length, c.length);
    if (!c.position) continue;
    EXPECT_EQ(a.row, c.row);
    EXPECT_EQ(a.col, c.col);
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
