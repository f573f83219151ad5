#include "host/terminal/glyphs.h"

#include <cstdint>

#include "host/terminal/charset.h"
#include "host/terminal/cp437.h"

namespace host {
namespace {

// A terminal that cannot show the glyph still has to show a dot as a dot.
char ascii_look_alike(uint8_t code) {
  switch (code) {
    case 0x07: case 0xF9: case 0xFA: return '.';
    case 0xC4: case 0xCD: return '-';
    case 0xB3: case 0xBA: return '|';
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
    case 0xFE: return '#';
    case 0xFF: case 0x00: return ' ';
    default: break;
  }
  if (code >= 0xB3 && code <= 0xDA) return '+';  // the rest of the box drawing
  return '?';
}

}  // namespace

GlyphTable make_glyph_table(const char* codeset) {
  GlyphTable table;
  CharacterEncoder encoder(codeset);
  for (int code = 0; code < 256; ++code) {
    auto c = static_cast<uint8_t>(code);
    auto bytes = encoder.encode(cp437_to_unicode(c));
    if (bytes && table.set(c, *bytes)) continue;
    // Latin-1 and its kin have no U+2219 but a middle dot, which is nearer than a full stop.
    auto dot = c == 0xF9 || c == 0x07 ? encoder.encode(0x00B7) : std::nullopt;
    if (dot && table.set(c, *dot)) continue;
    const char look_alike = ascii_look_alike(c);
    table.set(c, std::string_view(&look_alike, 1));
  }
  return table;
}

}  // namespace host
