#include "host/settings/command_line.h"

#include "host/terminal/charset.h"
#include "host/terminal/cp437.h"

namespace host {
namespace {
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kNul = 0;
}  // namespace

CommandLine form_command_line(const std::vector<std::string>& arguments, const char* codeset) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  CommandLine line;
  for (char32_t c : decode_text(joined, codeset)) {
    uint8_t code = unicode_to_cp437(c);
    // DOS ends the tail at a CR or a NUL, and nothing typed may end the message early: a CR,
    // or U+266A (the glyph of code 13), is a character code page 437 has no code for.
    if (code == kCarriageReturn || code == kNul) code = kNoCp437Code;
    line.raw_tail += static_cast<char>(code);
  }
  if (line.raw_tail.size() > kMaxRawTail) {
    line.cut = true;
    line.raw_tail.resize(kMaxRawTail);
  }
  return line;
}

bool sends_message(const std::vector<std::string>& arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  // Blanks, '/' and '?' are one code each, so the tail's end falls where it is counted here.
  const size_t first = joined.find_first_not_of(' ');
  if (first >= kMaxRawTail) return false;
  const bool asks_usage = first + 2 <= kMaxRawTail && joined.compare(first, 2, "/?") == 0 &&
                          (joined.size() == first + 2 || first + 2 == kMaxRawTail);
  return !asks_usage;
}

}  // namespace host
