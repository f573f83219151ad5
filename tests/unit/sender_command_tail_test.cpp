#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sender/sender.h"
#include "tests/support/virtual_pc.h"

namespace {

using namespace std::string_literals;

struct TailCase {
  const char* what;
  std::string raw;      // the bytes DOS places at PSP:81h, before the closing CR
  std::string message;  // command_tail
  bool usage;           // the usage screen rather than a transmission
};

const TailCase kTailCases[] = {
    {"nothing behind the name", "", "", true},
    {"only blanks", "     ", "", true},
    {"exactly /?", "/?", "/?", true},
    {"blanks before /?", "   /?", "/?", true},
    {"/? with a blank after it", "/? ", "/? ", false},
    {"a tab before /? is not skipped", "\t/?", "\t/?", false},
    {"a slash and H", "/H", "/H", false},
    {"lower case folded", "sos", "SOS", false},
    {"only a to z fold; their neighbours do not", "`az{", "`AZ{", false},
    {"blanks inside and at the end kept", "  hi there  ", "HI THERE  ", false},
    {"codes 128 to 255 and control codes pass", "\x80\xF9\xFF\x01\x09\x1B"s, "\x80\xF9\xFF\x01\x09\x1B"s, false},
    {"a NUL ends the message", "AB\0CD"s, "AB", false},
    {"a NUL right after the blanks: empty", "  \0X"s, "", true},
    {"126 characters taken whole", std::string(126, 'e'), std::string(126, 'E'), false},
};

class CommandTail : public testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, FormsTheMessageFromTheRawTail) {
  const TailCase& c = GetParam();
  testpc::VirtualPc vpc(testpc::with_tail(c.raw));
  Text first, second;
  vpc.run_guest([&] {
    first = command_tail();
    second = command_tail();
  });
  EXPECT_EQ(first, c.message);
  EXPECT_EQ(second, first) << "every call forms the same text";
}

// The whole program with output redirected: the usage screen starts with its title, a
// transmission with the line end before the echo.
TEST_P(CommandTail, ChoosesUsageOrTransmission) {
  const TailCase& c = GetParam();
  testpc::VirtualPc vpc(testpc::with_tail(c.raw));
  vpc.handles.info[1] = testpc::kFileInfo;
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  std::string out = vpc.handles.text();
  if (c.usage) {
    EXPECT_EQ(out.rfind("ZINGTAP - Morse Code Generator\r\n", 0), 0u) << out;
  } else {
    EXPECT_EQ(out.rfind("\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find("ZINGTAP"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTail, testing::ValuesIn(kTailCases),
                         [](const testing::TestParamInfo<TailCase>& p) {
                           std::string name;
                           for (const char* c = p.param.what; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A tail that fills the area to the last byte without a CR (not made by DOS, but possible in
// memory) stops at the area's end instead of reading past it.
TEST(CommandTail, StopsAtTheEndOfTheTailArea) {
  testpc::VirtualPc vpc;
  Text message;
  vpc.run_guest([&] {
    uint32_t tail = pc::linear(vpc.machine->dos.psp_segment(), 0x81);
    for (uint32_t i = 0; i < 160; ++i) vpc.machine->memory.write8(tail + i, 'X');
    message = command_tail();
  });
  EXPECT_EQ(message, std::string(126, 'X'));
}

}  // namespace
