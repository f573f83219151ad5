#pragma once
// Code page 437 as the PC's character generator draws it, against Unicode.
#include <cstdint>

namespace host {

// Stands in for a typed character that code page 437 lacks. SUB is the code set aside for
// exactly that; it lies below 32, so it has no Morse pattern, and it is neither CR nor NUL, so
// it cannot cut the message short.
constexpr uint8_t kNoCp437Code = 0x1A;

// The glyph of a code, as shown on the screen (0 shows as a blank).
char32_t cp437_to_unicode(uint8_t code);
// The code whose glyph is this character; codes below 128 are ASCII. kNoCp437Code when none.
uint8_t unicode_to_cp437(char32_t character);

}  // namespace host
