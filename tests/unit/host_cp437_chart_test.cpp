// Code page 437 against its code chart, typed here row by row as the chart prints it: sixteen
// glyphs a row, 00h to FFh. 00h to 1Fh and 7Fh are the glyphs the character generator draws for
// them; 00h draws nothing and is written as a space, and FFh is a blank too, the no-break space.
// Look-alikes are the chart's own characters: E1h the sharp s, E6h the micro sign, EAh the Greek
// capital omega, EEh the Greek epsilon, F9h the bullet operator, FAh the middle dot.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/terminal/cp437.h"

namespace {

constexpr std::array<std::u32string_view, 16> kChart = {
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",   // 00h
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼",   // 10h
    U" !\"#$%&'()*+,-./",  // 20h
    U"0123456789:;<=>?",   // 30h
    U"@ABCDEFGHIJKLMNO",   // 40h
    U"PQRSTUVWXYZ[\\]^_",  // 50h
    U"`abcdefghijklmno",   // 60h
    U"pqrstuvwxyz{|}~⌂",   // 70h
    U"ÇüéâäàåçêëèïîìÄÅ",   // 80h
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",   // 90h
    U"áíóúñÑªº¿⌐¬½¼¡«»",   // A0h
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",   // B0h
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧",   // C0h
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",   // D0h
    U"αßΓπΣσµτΦΘΩδ∞φε∩",   // E0h
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",  // F0h
};

char32_t chart(int code) { return kChart[static_cast<size_t>(code >> 4)][static_cast<size_t>(code & 15)]; }

std::string code_name(int code) {
  char s[8];
  std::snprintf(s, sizeof s, "%02Xh", static_cast<unsigned>(code));
  return s;
}

std::string char_name(char32_t c) {
  char s[16];
  std::snprintf(s, sizeof s, "U+%04X", static_cast<unsigned>(c));
  return s;
}

TEST(Cp437Chart, EveryCodeShowsTheGlyphOfTheChart) {
  for (size_t row = 0; row < kChart.size(); ++row)
    ASSERT_EQ(kChart[row].size(), 16u) << "chart row " << code_name(static_cast<int>(row << 4));
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(static_cast<uint32_t>(host::cp437_to_unicode(static_cast<uint8_t>(code))),
              static_cast<uint32_t>(chart(code)))
        << "code " << code_name(code);
}

TEST(Cp437Chart, EveryGlyphOfTheChartReadsBackAsItsCode) {
  // 00h is left out: its blank is the space's, which reads back as 20h.
  for (int code = 1; code < 256; ++code)
    EXPECT_EQ(host::unicode_to_cp437(chart(code)), code)
        << "glyph " << char_name(chart(code)) << " of code " << code_name(code);
  // Below 80h a character is its ASCII code, control codes too (a typed control character is
  // not its screen glyph).
  for (char32_t c = 0; c < 0x80; ++c)
    EXPECT_EQ(host::unicode_to_cp437(c), c) << char_name(c);
}

TEST(Cp437Chart, CharactersOffTheChartHaveNoCode) {
  // Neighbours of the chart's own glyphs, and look-alikes of them.
  for (char32_t c : {U'\u2594', U'\u2595', U'\u2589', U'\u00B4', U'\u03BC', U'\u2126',
                     U'\u2208', U'\u2023', U'\u20AC', U'\u0100', U'\uFFFD', U'\U0001F600'})
    EXPECT_EQ(host::unicode_to_cp437(c), host::kNoCp437Code) << char_name(c);
}

}  // namespace
