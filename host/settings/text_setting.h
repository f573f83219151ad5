#pragma once
// ZINGTAP_TEXT: what standard output receives when it is redirected.
//   unset, empty, cp437   the program's bytes exactly: code page 437, CR LF line ends
//   locale                each byte as its character in the locale's character set, and line
//                         ends of LF alone, for a reader such as `tee` on a UTF-8 terminal
#include <string>

#include "host/terminal/glyphs.h"

namespace host {

struct TextSetting {
  bool locale = false;
  std::string error;  // not a setting: nothing is run
};

TextSetting parse_text_setting(const char* value);

// What each byte the program writes becomes in the locale's text: a control code as it is, the
// CR of a line end nothing, every other code its character as the terminal shows it.
// Each text is a glyph, a control byte or nothing, so the glyphs' small slots hold them.
using ByteTexts = GlyphTable;
ByteTexts locale_texts(const GlyphTable& glyphs);

}  // namespace host
