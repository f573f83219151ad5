#pragma once
// What to send the terminal to show each code page 437 code.
#include <array>
#include <string>

namespace host {

using GlyphTable = std::array<std::string, 256>;

// Each code's glyph in codeset; where the codeset lacks it, the nearest ASCII look-alike.
GlyphTable make_glyph_table(const char* codeset);

}  // namespace host
