/*
 * Converts text both ways through iconv with UTF-32LE as the Unicode side, so a character is four
 * bytes in a fixed order on any host. Decoding opens a descriptor for each call and runs the whole
 * string through it. Encoding keeps one descriptor for the object's life and resets it before each
 * character, so no call depends on an earlier one. If iconv_open fails, both directions handle
 * ASCII alone.
 */
#include "host/terminal/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

char32_t read_utf32le(const unsigned char* p) {
  return static_cast<char32_t>(p[0]) | static_cast<char32_t>(p[1]) << 8 |
         static_cast<char32_t>(p[2]) << 16 | static_cast<char32_t>(p[3]) << 24;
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
    // Taken before r is looked at, since a failing call still delivers what it converted first.
    // 256 is a multiple of 4, so no character is split: 100 ASCII letters come as 64, then 36
    // after E2BIG.
    for (size_t i = 0; i + 4 <= produced; i += 4) out.push_back(read_utf32le(buffer + i));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a character cut off at the end: give up one byte and go on.
    out.push_back(kReplacement);
    ++in;
    --in_left;
    // Back to the initial shift state, so that the bad byte does not colour what follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

CharacterEncoder::CharacterEncoder(const char* codeset) : cd_(iconv_open(codeset, "UTF-32LE")) {}

CharacterEncoder::~CharacterEncoder() {
  if (cd_ != kNoConverter) iconv_close(static_cast<iconv_t>(cd_));
}

std::optional<std::string> CharacterEncoder::encode(char32_t character) {
  if (cd_ == kNoConverter) {
    if (character < 0x80) return std::string(1, static_cast<char>(character));
    return std::nullopt;
  }
  auto cd = static_cast<iconv_t>(cd_);
  // Low byte first, as UTF-32LE wants: U+20AC goes in as AC 20 00 00.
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
  // The length is taken after the closing call, so it includes any shift sequence that call added.
  return std::string(out_bytes, sizeof out_bytes - o_left);
}

std::optional<std::string> encode_character(char32_t character, const char* codeset) {
  CharacterEncoder encoder(codeset);
  return encoder.encode(character);
}

}  // namespace host
