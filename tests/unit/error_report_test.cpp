// The report of the error that ends the program: both layouts, to the stream and to the screen.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pc/guest.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "services/frame/message_table.h"
#include "tests/support/virtual_pc.h"

namespace {

using testpc::VirtualPc;

// A PC whose standard output is a file, so every byte of the report lands in handles.text().
struct RedirectedPc : VirtualPc {
  RedirectedPc() { handles.info[1] = testpc::kFileInfo; }
};

std::string report_of(uint16_t code, pc::FarPtr place) {
  RedirectedPc vpc;
  vpc.run_guest([&] {
    frame_state.error_code = code;
    frame_state.error_place = place;
    report_error();
  });
  return vpc.handles.text();
}

TEST(ErrorReport, LayoutsOnTheStream) {
  struct Case {
    uint16_t code;
    pc::FarPtr place;
    std::string expected;
  } cases[] = {
      {27, {0x1010, 0x00AB}, "\r\nOut of paper in module ZINGTAP  at address 1010:00AB\r\n"},
      // Upper-case digits, leading zeros kept.
      {5, {0xBEEF, 0x0A0C}, "\r\nIllegal function call in module ZINGTAP  at address BEEF:0A0C\r\n"},
      // A service error without a text of its own.
      {31, {0x1010, 0x0001}, "\r\nUnprintable error in module ZINGTAP  at address 1010:0001\r\n"},
      {255, {0, 0}, "\r\nUnprintable error in module ZINGTAP  at address 0000:0000\r\n"},
      // Start-up errors: the message alone between two line ends.
      {0x9800, {0x1010, 0x1234}, "\r\nRequires DOS 2.10 or later\r\n"},
      {0x9803, {0x1010, 0x1234}, "\r\nDOS memory-arena error\r\n"},
      {0x9804, {0x1010, 0x1234}, "\r\nFar heap corrupt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(report_of(c.code, c.place), c.expected);
  }
}

TEST(ErrorReport, EveryCharacterIsOneCallOfFunction06h) {
  RedirectedPc vpc;
  pc::Machine& m = *vpc.machine;
  std::vector<uint8_t> functions;
  std::string characters;
  // DOS behind a vector of its own that notes each call first.
  pc::FarPtr dos = m.vector(0x21);
  m.bind(pc::FarPtr{0x0050, 0x0000}, [&](pc::Regs& r) {
    functions.push_back(r.ah());
    if (r.ah() == 0x06) characters += static_cast<char>(r.dl());
    m.dos.int21(r);
  });
  vpc.run_guest([&] {
    m.set_vector(0x21, pc::FarPtr{0x0050, 0x0000});
    frame_state.error_code = 24;
    frame_state.error_place = {0x1010, 0x2345};
    report_error();
    m.set_vector(0x21, dos);
  });
  EXPECT_EQ(characters, "\r\nDevice timeout in module ZINGTAP  at address 1010:2345\r\n");
  EXPECT_EQ(std::set<uint8_t>(functions.begin(), functions.end()), std::set<uint8_t>{0x06});
  EXPECT_EQ(vpc.handles.text(), characters);
}

TEST(ErrorReport, WriteMessageLooksNumbersUp) {
  struct Case {
    uint16_t number;
    std::string text;
  } cases[] = {
      {7, "Out of memory"},           // 1007h
      {0x1007, "Out of memory"},      // the same entry by its own number
      {0x8008, " in "},               // pieces keep their blanks
      {0x800C, " at address "},
      {0x8007, "Hit any key to return to system"},
      {100, "Unprintable error"},     // no entry 1064h
      {0x9801, "Unprintable error"},  // no entry at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    RedirectedPc vpc;
    vpc.run_guest([&] { write_message(c.number); });
    EXPECT_EQ(vpc.handles.text(), c.text);
  }
}

TEST(ErrorReport, MessageTableIsNumberThenTextInAscendingOrderClosedByFFFFh) {
  const auto& t = MessageTable;
  size_t at = 0;
  int previous = -1;
  int entries = 0;
  for (;;) {
    ASSERT_LE(at + 2, t.size());
    int number = t[at] | (t[at + 1] << 8);
    at += 2;
    if (number == 0xFFFF) break;
    EXPECT_GT(number, previous);
    previous = number;
    ++entries;
    size_t start = at;
    while (at < t.size() && t[at] != 0) ++at;
    ASSERT_LT(at, t.size()) << "text of " << number << " is not closed";
    EXPECT_GT(at, start) << "empty text for " << number;
    ++at;
  }
  EXPECT_EQ(at, t.size());
  EXPECT_GT(entries, 0);
  EXPECT_EQ(find_message(0xFFFF), nullptr);
  EXPECT_EQ(find_message(0x1006), nullptr);
}

TEST(ErrorReport, OnTheScreenTheReportIsOneLineBetweenLineEndsAndTheCursorFollows) {
  pc::Config config;
  config.video.cursor_row = 5;  // row 6 on screen
  config.video.cursor_col = 10;
  VirtualPc vpc(config);
  vpc.run_guest([&] {
    console_start();
    frame_state.progress.console_started = true;
    frame_state.error_code = 57;
    frame_state.error_place = {0x1010, 0x0C0D};
    report_error();
  });
  auto rows = vpc.screen_rows();
  EXPECT_EQ(rows[6], "Device I/O error in module ZINGTAP  at address 1010:0C0D");
  EXPECT_EQ(rows[7], "");
  EXPECT_TRUE(vpc.handles.written.empty());
  EXPECT_EQ(console_state.cursor_row, 8);
  EXPECT_EQ(console_state.cursor_col, 1);
}

TEST(ErrorPlace, NamesTheSourceLineWhereverTheTreeWasBuilt) {
  constexpr uint16_t kCode = 0x1010;
  pc::FarPtr a = call_site_place(kCode, "/work/main/sender/transmit_message.cpp", 41);
  EXPECT_EQ(a, call_site_place(kCode, "/home/ci/checkout/sender/transmit_message.cpp", 41));
  EXPECT_EQ(a, call_site_place(kCode, "transmit_message.cpp", 41));
  EXPECT_EQ(a.offset, 41);
  // Another line of the same file differs in the offset alone; another file in the segment.
  pc::FarPtr b = call_site_place(kCode, "/work/main/sender/transmit_message.cpp", 42);
  EXPECT_EQ(b.segment, a.segment);
  EXPECT_EQ(b.offset, 42);
  EXPECT_NE(call_site_place(kCode, "usage_screen.cpp", 41).segment, a.segment);
  // Every file's place lies inside the program's code, clear of start-up's 1010:0000.
  for (const char* f : {"transmit_message.cpp", "usage_screen.cpp", "sender_main.cpp", "x.cpp"}) {
    pc::FarPtr p = call_site_place(kCode, f, 1);
    EXPECT_GE(p.segment, kCode);
    EXPECT_LT(p.segment, kCode + 0x400);
    EXPECT_NE(p.offset, 0);
  }
}

}  // namespace
