/*
 * Checks the program's table of Morse patterns against a list kept here. One test fills the table
 * inside the guest and asks for each code from 33 to 90; the other runs the whole program and then
 * looks at the table directly, which still holds its entries after the run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sender/sender.h"
#include "tests/support/virtual_pc.h"

namespace {

// International Morse Code, written out independently of the program's own list.
const std::map<char, std::string> kMorse = {
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    {',', "--..--"}, {'-', "-....-"}, {'.', ".-.-.-"}, {'/', "-..-."}, {'?', "..--.."},
};

// Joins the letters' patterns with no gap, as a prosign is sent: "AS" gives ".-" and "..." as
// ".-...". A letter that kMorse lacks makes at() throw.
std::string morse(const char* letters) {
  std::string s;
  for (const char* p = letters; *p; ++p) s += kMorse.at(*p);
  return s;
}

// Built from kMorse during start-up, so it has to stay below it in the file.
const std::map<char, std::string> kProsigns = {
    {'!', morse("AS")}, {'$', morse("SK")}, {'@', morse("AR")},
    {'=', morse("BT")}, {'#', morse("KN")}, {'%', morse("SOS")},
};

TEST(PatternTable, EveryCodeFrom33To90HoldsItsPattern) {
  testpc::VirtualPc vpc;
  std::map<int, Text> got;
  vpc.run_guest([&] {
    fill_pattern_table();
    for (int16_t code = 33; code <= 90; ++code) got[code] = pattern_for(code);
  });
  int with_pattern = 0;
  for (int code = 33; code <= 90; ++code) {
    char c = static_cast<char>(code);
    std::string expected;
    if (kMorse.count(c)) expected = kMorse.at(c);
    else if (kProsigns.count(c)) expected = kProsigns.at(c);
    EXPECT_EQ(got[code], expected) << "code " << code << " '" << c << "'";
    if (!expected.empty()) ++with_pattern;
  }
  // 26 letters, 10 digits, 5 punctuation marks and 6 prosigns; the other codes must give an empty
  // pattern.
  EXPECT_EQ(with_pattern, 47);
  EXPECT_EQ(got['%'], "...---...");
  EXPECT_EQ(got['!'], ".-...");
  EXPECT_EQ(got['Z'], "--..");
}

TEST(PatternTable, IsFilledBeforeTheUsageScreen) {
  testpc::VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.run();
  // Entries are indexed by code less 32: 'A' is 65, so its pattern is at 33, and the blank is at
  // 0.
  EXPECT_EQ(pattern_table[33], ".-");
  EXPECT_EQ(pattern_table[0], "") << "the blank's entry is never filled";
}

}  // namespace
