#pragma once
// Text in the user's character set (the locale's codeset) against Unicode: UTF-8 and ASCII
// directly, any other codeset through iconv.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The characters of text. A byte that does not begin a valid character in codeset gives
// U+FFFD and decoding goes on with the next byte. An unknown codeset is taken as ASCII.
std::vector<char32_t> decode_text(std::string_view text, const char* codeset);

// One character in codeset; nothing when the codeset lacks it.
std::optional<std::string> encode_character(char32_t character, const char* codeset);

// Converts many characters into one codeset with one converter.
class CharacterEncoder {
 public:
  explicit CharacterEncoder(const char* codeset);
  ~CharacterEncoder();
  CharacterEncoder(const CharacterEncoder&) = delete;
  CharacterEncoder& operator=(const CharacterEncoder&) = delete;
  std::optional<std::string> encode(char32_t character);

 private:
  bool utf8_;
  void* cd_;  // iconv_t
};

}  // namespace host
