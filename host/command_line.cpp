#include "host/command_line.h"

#include "host/terminal/charset.h"
#include "host/terminal/cp437.h"

namespace host {

CommandLine form_command_line(const std::vector<std::string>& arguments, const char* codeset) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  CommandLine line;
  for (char32_t c : decode_text(joined, codeset)) line.raw_tail += static_cast<char>(unicode_to_cp437(c));
  if (line.raw_tail.size() > kMaxRawTail) {
    // What follows a CR is never read, so losing it is no loss.
    line.cut = line.raw_tail.find('\r') >= kMaxRawTail;
    line.raw_tail.resize(kMaxRawTail);
  }
  return line;
}

}  // namespace host
