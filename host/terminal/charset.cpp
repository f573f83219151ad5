#include "host/terminal/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

char32_t read_utf32le(const unsigned char* p) {
  return static_cast<char32_t>(p[0]) | static_cast<char32_t>(p[1]) << 8 |
         static_cast<char32_t>(p[2]) << 16 | static_cast<char32_t>(p[3]) << 24;
}

// The two codesets nearly every locale has need no converter: loading one costs the process a
// cache file, a module and two buffers of 32 KB.
enum class Codeset { utf8, ascii, other };

Codeset codeset_of(const char* codeset) {
  if (std::strcmp(codeset, "UTF-8") == 0) return Codeset::utf8;
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return Codeset::ascii;
  return Codeset::other;
}

// The length of the UTF-8 character that begins at p, its value in c; 0 if none begins there
// (a stray continuation, an overlong form, a surrogate, past U+10FFFF, or cut off).
size_t utf8_character(const unsigned char* p, size_t left, char32_t& c) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  size_t n = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, least = 0x80, c = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, least = 0x800, c = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, least = 0x10000, c = lead & 0x07;
  if (n == 0 || left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  if (c < least || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
  return n;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t n = utf8_character(p + at, text.size() - at, c);
    out.push_back(n ? c : kReplacement);
    at += n ? n : 1;
  }
  return out;
}

std::optional<std::string> encode_utf8(char32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return std::nullopt;
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::vector<char32_t> decode_ascii(std::string_view text) {
  std::vector<char32_t> out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x80 ? b : kReplacement);
  }
  return out;
}

}  // namespace

std::vector<char32_t> decode_text(std::string_view text, const char* codeset) {
  const Codeset known = codeset_of(codeset);
  if (known == Codeset::utf8) return decode_utf8(text);
  if (known == Codeset::ascii) return decode_ascii(text);
  iconv_t cd = iconv_open("UTF-32LE", codeset);
  if (cd == kNoConverter) return decode_ascii(text);
  std::vector<char32_t> out;
  std::string input(text);
  char* in = input.data();
  size_t in_left = input.size();
  while (in_left > 0) {
    unsigned char buffer[256];
    char* o = reinterpret_cast<char*>(buffer);
    size_t o_left = sizeof buffer;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    size_t produced = sizeof buffer - o_left;
    for (size_t i = 0; i + 4 <= produced; i += 4) out.push_back(read_utf32le(buffer + i));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a character cut off at the end: give up one byte and go on.
    out.push_back(kReplacement);
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

CharacterEncoder::CharacterEncoder(const char* codeset)
    : utf8_(codeset_of(codeset) == Codeset::utf8),
      cd_(codeset_of(codeset) == Codeset::other ? iconv_open(codeset, "UTF-32LE") : kNoConverter) {}

CharacterEncoder::~CharacterEncoder() {
  if (cd_ != kNoConverter) iconv_close(static_cast<iconv_t>(cd_));
}

std::optional<std::string> CharacterEncoder::encode(char32_t character) {
  if (utf8_) return encode_utf8(character);
  if (cd_ == kNoConverter) {
    if (character < 0x80) return std::string(1, static_cast<char>(character));
    return std::nullopt;
  }
  auto cd = static_cast<iconv_t>(cd_);
  unsigned char in_bytes[4] = {
      static_cast<unsigned char>(character & 0xFF), static_cast<unsigned char>(character >> 8 & 0xFF),
      static_cast<unsigned char>(character >> 16 & 0xFF), static_cast<unsigned char>(character >> 24)};
  char out_bytes[16];
  char* in = reinterpret_cast<char*>(in_bytes);
  size_t in_left = sizeof in_bytes;
  char* o = out_bytes;
  size_t o_left = sizeof out_bytes;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  // Close any shift state the codeset keeps, so that each character stands alone.
  size_t f = iconv(cd, nullptr, nullptr, &o, &o_left);
  if (r == static_cast<size_t>(-1) || f == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  // glibc counts a character it could only approximate as irreversible; that is not the glyph.
  if (r != 0) return std::nullopt;
  return std::string(out_bytes, sizeof out_bytes - o_left);
}

std::optional<std::string> encode_character(char32_t character, const char* codeset) {
  CharacterEncoder encoder(codeset);
  return encoder.encode(character);
}

}  // namespace host
