// The command line: arguments in the user's character set become one raw tail of code page 437.
#include <gtest/gtest.h>

#include "host/settings/command_line.h"
#include "host/terminal/cp437.h"
#include "tests/support/virtual_pc.h"

namespace {

// Table-driven checks that pass argument lists and a codeset name to host::form_command_line and
// compare the tail and the cut flag it returns. The same tails are then run through a
// testpc::VirtualPc, so that host::sends_message is measured against what the program really
// prints. The last test checks the two glyph conversions against each other.
TEST(CommandLine, EachTypedCharacterBecomesOneCode) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* codeset;
    std::string tail;
  };
  // A character with no code becomes 1Ah, one for each character or undecodable byte, so é read as
  // ASCII gives two. The literals are split, as in "A\x1A" "B", because a hex escape takes in
  // every hex digit after it and B is one.
  const Case cases[] = {
      {"nothing typed", {}, "UTF-8", ""},
      {"arguments joined by one blank", {"cq", "de", "x"}, "UTF-8", "cq de x"},
      {"blanks inside a quoted argument kept", {"  a  b "}, "UTF-8", "  a  b "},
      {"an empty argument still takes its blank", {"", "x"}, "UTF-8", " x"},
      {"e acute", {"\xC3\xA9"}, "UTF-8", "\x82"},
      {"centred dot and box corner", {"\xE2\x88\x99\xE2\x95\x94"}, "UTF-8", "\xF9\xC9"},
      {"no-break space", {"\xC2\xA0"}, "UTF-8", "\xFF"},
      {"smiley of code 1", {"\xE2\x98\xBA"}, "UTF-8", "\x01"},
      {"a snowman code page 437 lacks", {"a\xE2\x98\x83z"}, "UTF-8", "a\x1Az"},
      {"a character beyond the BMP", {"\xF0\x9F\x98\x80"}, "UTF-8", "\x1A"},
      {"a byte that is no UTF-8", {"a\xFFz"}, "UTF-8", "a\x1Az"},
      {"a character cut off at the end", {"a\xC3"}, "UTF-8", "a\x1A"},
      {"a tab passes as it is", {"\t/?X"}, "UTF-8", "\t/?X"},
      // Code 13 would end the tail: the message would be cut, or "\u266A/?" show the usage.
      {"a CR typed into an argument ends nothing", {"A\rB"}, "UTF-8", "A\x1A" "B"},
      {"the eighth note, glyph of code 13, ends nothing", {"A\xE2\x99\xAA" "B"}, "UTF-8", "A\x1A" "B"},
      {"an eighth note before /? is no usage request", {"\xE2\x99\xAA/?"}, "UTF-8", "\x1A/?"},
      {"Latin-1 e acute", {"\xE9t\xE9"}, "ISO-8859-1", "\x82t\x82"},
      {"ASCII has no e acute: its two UTF-8 bytes are two codes", {"\xC3\xA9"}, "ANSI_X3.4-1968", "\x1A\x1A"},
      {"an unknown codeset is read as ASCII", {"ok\xC3\xA9"}, "no-such-codeset", "ok\x1A\x1A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::CommandLine line = host::form_command_line(c.args, c.codeset);
    EXPECT_EQ(line.raw_tail, c.tail);
    // These tails are all short, so the flag must stay clear even where a character was replaced:
    // a replacement is not a cut.
    EXPECT_FALSE(line.cut);
  }
}

TEST(CommandLine, MoreThan126CharactersAreCutAndTheCutIsReported) {
  struct Case {
    const char* what;
    std::string arg;
    size_t codes;
    bool cut;
  };
  // The limit counts codes after conversion, not bytes typed: 126 é are 252 bytes of UTF-8 and
  // still fit. The CR case has 10 + 1 + 200 = 211 codes, of which 126 are kept.
  const Case cases[] = {
      {"126 fit", std::string(126, 'E'), 126, false},
      {"127 do not", std::string(127, 'E'), 126, true},
      {"126 two-byte characters fit", [] {
         std::string s;
         for (int i = 0; i < 126; ++i) s += "\xC3\xA9";
         return s;
       }(), 126, false},
      {"a CR ends nothing, so what follows it counts", std::string(10, 'E') + "\r" + std::string(200, 'E'), 126, true},
      {"short", "E", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::CommandLine line = host::form_command_line({c.arg}, "UTF-8");
    EXPECT_EQ(line.raw_tail.size(), c.codes);
    EXPECT_EQ(line.cut, c.cut);
  }
  // The tail itself carries no mark of the cut; only the flag tells of it.
  EXPECT_EQ(host::form_command_line({std::string(200, 'x')}, "UTF-8").raw_tail, std::string(126, 'x'));
}

// The host tells before the program runs whether it will send a message (its sound device is
// opened then): it must agree with the program itself, which shows the usage screen otherwise.
TEST(CommandLine, SendsMessageAgreesWithTheProgramsOwnChoice) {
  // 124 blanks leave room for two codes. With "/?E" the E is lost and "/?" remains; with " /?"
  // only the slash fits; with "  E" the letter would be code 127, so the tail is all blanks.
  const std::string blanks(124, ' ');
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"", ""}, {"   "}, {"/?"}, {" /?"}, {"", "/?"}, {"/?", ""}, {"/? "}, {"/?x"},
      {"/"}, {"?"}, {"E"}, {"  E  "}, {"\t"}, {"\r"}, {"\xE2\x99\xAA/?"}, {"\xC2\xA0/?"},
      {"/?\xC3\xA9"}, {"\xFF"},
      // Where the tail's 126 codes end: past it only blanks are left, or just "/?".
      {blanks + "  E"}, {blanks + " E"}, {blanks + "/?"}, {blanks + "/?E"}, {blanks + " /?"},
      {blanks + "E/?"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // Brackets keep the argument boundaries visible in a failure: {"", "/?"} shows as [][/?].
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    testpc::VirtualPc vpc(testpc::with_tail(host::form_command_line(args, "UTF-8").raw_tail));
    vpc.handles.info[1] = testpc::kFileInfo;
    vpc.run();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the title counts as the usage screen only when it is the first thing written.
    const bool usage = vpc.handles.text().rfind("ZINGTAP - Morse Code Generator", 0) == 0;
    EXPECT_EQ(host::sends_message(args), !usage);
  }
}

TEST(Cp437, EveryCodeFromItsGlyphAndBack) {
  // Code 0 is left out because its glyph is the space, which belongs to code 32. The counter is an
  // int since a uint8_t would wrap before reaching 256.
  for (int code = 1; code < 256; ++code) {
    auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(host::unicode_to_cp437(host::cp437_to_unicode(c)), c) << "code " << code;
  }
  EXPECT_EQ(host::cp437_to_unicode(249), U'\u2219');
  EXPECT_EQ(host::cp437_to_unicode(0), U' ');
  // The middle dot and the bullet operator look alike but keep separate codes, 250 and 249.
  EXPECT_EQ(host::unicode_to_cp437(U'\u00B7'), 250);
  EXPECT_EQ(host::unicode_to_cp437(U'\u20AC'), host::kNoCp437Code);  // no euro sign in 1981
}

}  // namespace
