#include "host/sink/shown_name.h"

#include <langinfo.h>

namespace host::sound {
namespace {

bool c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool c1_byte(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// The length of the well-formed UTF-8 character at the start of s, 0 if there is none there.
size_t utf8_length(std::string_view s, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t n;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, least = 0x80, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, least = 0x800, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, least = 0x10000, code = lead & 0x07;
  else return 0;
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string shown_name(std::string_view name, std::string_view codeset) {
  const bool utf8 = codeset == "UTF-8";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    char32_t code = 0;
    const size_t n = utf8 && c >= 0x80 ? utf8_length(name.substr(i), code) : 0;
    if (n > 0) {
      if (code <= 0x9F) out += '?';
      else out.append(name.substr(i, n));
      i += n;
      continue;
    }
    out += c0_or_del(c) || c1_byte(c) ? '?' : static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string shown_name(std::string_view name) {
  // The program sets the user's locale at start; the terminal shows that character set.
  return shown_name(name, nl_langinfo(CODESET));
}

}  // namespace host::sound
