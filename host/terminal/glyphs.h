#pragma once
// What to send the terminal to show each code page 437 code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

// A few bytes for each of the 256 codes, each in a slot of its own, 3 KB in all: the table lives
// on the run's stack, every page of which is made resident.
class GlyphTable {
 public:
  // The longest glyph any codeset gives is 9 bytes (ISO-2022-JP-2: the escape into a
  // double-byte set, the character, the escape back); a slot has room for a little more.
  static constexpr size_t kLongest = 11;

  std::string_view operator[](uint8_t code) const {
    const Slot& slot = slots_[code];
    return {slot.bytes, slot.size};
  }
  // false, and the code's entry left as it was, when bytes do not fit: a glyph is never cut.
  bool set(uint8_t code, std::string_view bytes) {
    if (bytes.size() > kLongest) return false;
    Slot& slot = slots_[code];
    slot.size = static_cast<uint8_t>(bytes.size());
    bytes.copy(slot.bytes, bytes.size());
    return true;
  }

 private:
  struct Slot {
    uint8_t size;
    char bytes[kLongest];
  };
  std::array<Slot, 256> slots_{};
};

// Each code's glyph in codeset; where the codeset lacks it, or its bytes do not fit a slot, the
// nearest ASCII look-alike.
GlyphTable make_glyph_table(const char* codeset);

}  // namespace host
