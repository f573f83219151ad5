// UTF-8 and ASCII are converted without iconv; what they give must be what iconv gives for the
// same codeset, byte for byte, on text that is valid and on text that is not.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/terminal/charset.h"

namespace {

// The reference: iconv alone, each byte it cannot take given up as one U+FFFD.
std::vector<char32_t> iconv_decode(const std::string& text, const char* codeset) {
  iconv_t cd = iconv_open("UTF-32LE", codeset);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::vector<char32_t> out;
  std::string input = text;
  char* in = input.data();
  size_t left = input.size();
  while (left > 0) {
    unsigned char buffer[4];
    char* o = reinterpret_cast<char*>(buffer);
    size_t room = sizeof buffer;
    const size_t r = iconv(cd, &in, &left, &o, &room);
    if (room == 0)
      out.push_back(static_cast<char32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                                          static_cast<uint32_t>(buffer[3]) << 24));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(0xFFFD);
      ++in;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

const std::vector<std::string> kTexts = {
    "",
    "PARIS 73",
    "\xC3\xA9t\xC3\xA9",                      // two-byte
    "\xE2\x82\xAC \xE2\x94\x80",              // three-byte
    "\xF0\x9F\x93\xBB",                       // four-byte
    "\xF4\x8F\xBF\xBF",                       // the last code point
    "\xF4\x90\x80\x80",                       // past it
    "\xC0\xAF \xC1\xBF \xE0\x80\xAF",         // overlong
    "\xF0\x80\x80\xAF",                       // overlong, four bytes
    "\xED\xA0\x80 \xED\xBF\xBF",              // surrogates
    "\x80\xBF A",                             // stray continuations
    "\xE2\x82",                               // cut off at the end
    "\xE2\x82" "A\xE2",                       // cut off in the middle
    "\xF5\x80\x80\x80 \xFE \xFF",             // bytes no character begins with
    "\x7F\x01\x1B[2J",                        // controls are characters
};

TEST(Charset, Utf8AndAsciiDecodeAsIconvDoes) {
  for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968"})
    for (const std::string& text : kTexts)
      EXPECT_EQ(host::decode_text(text, codeset), iconv_decode(text, codeset))
          << codeset << " \"" << text << "\"";
}

TEST(Charset, Utf8AndAsciiEncodeAsIconvDoes) {
  const std::vector<char32_t> characters = {0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x2500, 0x25A0,
                                            0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF,
                                            0x10000, 0x10FFFF, 0x110000};
  for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968"}) {
    host::CharacterEncoder ours(codeset);
    iconv_t cd = iconv_open(codeset, "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (char32_t c : characters) {
      unsigned char in_bytes[4] = {
          static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
          static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
      char out_bytes[8];
      char* in = reinterpret_cast<char*>(in_bytes);
      char* o = out_bytes;
      size_t in_left = 4, o_left = sizeof out_bytes;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
      const std::optional<std::string> want =
          r == 0 ? std::optional<std::string>(std::string(out_bytes, sizeof out_bytes - o_left))
                 : std::nullopt;
      EXPECT_EQ(ours.encode(c), want) << codeset << " U+" << std::hex << static_cast<uint32_t>(c);
    }
    iconv_close(cd);
  }
}

}  // namespace
