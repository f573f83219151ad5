/*
 * Runs the whole program with no message, or with /?, and compares the usage text with one list of
 * lines. With output redirected the text is read back from the bytes written to the handle;
 * otherwise it is read from the virtual screen, where the cursor and the 40-column line breaks are
 * checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/virtual_pc.h"

namespace {

// Screen tests depend on the count of 16 entries as well as the text: it decides which row the
// cursor ends on.
const std::vector<std::string> kUsage = {
    "ZINGTAP - Morse Code Generator",
    "(C) 2026 ZINGTAP developers, v" ZINGTAP_VERSION,
    "",
    "Transmits Morse Code through the speaker.",
    "",
    "ZINGTAP [message]",
    "",
    "  message - can consist of the following characters:",
    "",
    "            A-Z   0-9   .   ,   ?   /   -",
    "",
    "The following characters are used to send the following prosigns:",
    "",
    "            ! - AS            $ - SK",
    "            @ - AR            = - BT",
    "            # - KN            % - SOS",
};

TEST(UsageScreen, ToAFileIsSixteenLinesOfBytesOneWritePerByte) {
  for (const char* tail : {"", "/?"}) {
    testpc::VirtualPc vpc(testpc::with_tail(tail));
    vpc.handles.info[1] = testpc::kFileInfo;
    pc::RunResult r = vpc.run();
    std::string expected;
    // The last line gets its line end too, so the expected byte count includes 16 pairs of CR and
    // LF.
    for (const auto& line : kUsage) expected += line + "\r\n";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(vpc.handles.text(), expected) << "tail '" << tail << "'";
    EXPECT_EQ(vpc.handles.attempts, expected.size());
    for (const auto& e : vpc.display.events)
      EXPECT_EQ(e.kind, pc::DisplayEvent::Kind::page_select) << "the screen is left alone";
  }
}

// On a 40-column stream no line is broken: lines longer than W go out whole.
TEST(UsageScreen, ToAFileUnder40ColumnsKeepsLongLinesWhole) {
  pc::Config cfg;
  cfg.video.mode = 1;
  cfg.video.columns = 40;
  testpc::VirtualPc vpc(cfg);
  vpc.handles.info[1] = testpc::kNulInfo;  // a device, but not the console
  vpc.run();
  std::string expected;
  for (const auto& line : kUsage) expected += line + "\r\n";
  EXPECT_EQ(vpc.handles.text(), expected);
}

TEST(UsageScreen, OnTheScreenStartsWhereTheCursorStands) {
  pc::Config cfg;
  cfg.video.cursor_row = 3;  // row 4, counted from 1
  testpc::VirtualPc vpc(cfg);
  // Two rows of 80 cells at 2 bytes each lie before this cell; the low byte 0x41 is the letter and
  // the high byte 0x07 its attribute.
  vpc.machine->memory.write16(0xB8000 + 2 * (2 * 80), 0x0741);  // "A" on row 3, left alone
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> rows = vpc.screen_rows();
  EXPECT_EQ(rows[2], "A");
  for (size_t i = 0; i < kUsage.size(); ++i) EXPECT_EQ(rows[3 + i], kUsage[i]) << "row " << 4 + i;
  // The 16 lines fill rows 3 to 18 counted from 0, so row 19 is the first one left blank.
  EXPECT_EQ(rows[19], "");
  EXPECT_EQ(vpc.cell_attr(4, 1), 0x07);
  EXPECT_TRUE(vpc.handles.written.empty());
  // The cursor is shown again on the row after the last line, with the shape found at start.
  auto shapes = vpc.events_of(pc::DisplayEvent::Kind::cursor_shape);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].shape, 0x2707);
  EXPECT_EQ(shapes[1].shape, 0x0607);
  auto places = vpc.events_of(pc::DisplayEvent::Kind::cursor_position);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.back().row, 19);
  EXPECT_EQ(places.back().col, 0);
  // The BIOS keeps the row in the high byte and the column in the low one, so this is row 19,
  // column 0.
  EXPECT_EQ(vpc.bios_cursor_word(), 19 << 8);
}

TEST(UsageScreen, Under40ColumnsBreaksTheLongLinesByTheGridRules) {
  pc::Config cfg;
  cfg.video.mode = 1;
  cfg.video.columns = 40;
  testpc::VirtualPc vpc(cfg);
  vpc.run();
  std::vector<std::string> rows = vpc.screen_rows();
  // Line 10 is 41 characters: 40 on its row, the 41st alone below it, then the line end.
  const std::vector<std::string> expected = {
      "ZINGTAP - Morse Code Generator",
      "(C) 2026 ZINGTAP developers, v" ZINGTAP_VERSION,
      "",
      "Transmits Morse Code through the speaker",
      ".",
      "",
      "ZINGTAP [message]",
      "",
      "  message - can consist of the following",
      " characters:",
      "",
      "            A-Z   0-9   .   ,   ?   /",
      "-",
      "",
      "The following characters are used to sen",
      "d the following prosigns:",
      "",
      "            ! - AS            $ - SK",
      "            @ - AR            = - BT",
      "            # - KN            % - SOS",
      "",
  };
  // Four of the 16 lines break in two, which makes 20 rows; the 21st entry checks that the row
  // after the text is blank.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
}

}  // namespace
