#include "host/settings/text_setting.h"

#include <cstring>

namespace host {

TextSetting parse_text_setting(const char* value) {
  TextSetting s;
  if (!value || !*value || std::strcmp(value, "cp437") == 0) return s;
  if (std::strcmp(value, "locale") == 0) s.locale = true;
  else s.error = "ZINGTAP_TEXT is not a text setting; use cp437 or locale";
  return s;
}

ByteTexts locale_texts(const GlyphTable& glyphs) {
  ByteTexts texts;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    const char control = static_cast<char>(c);
    // The glyphs of the control codes (a note for CR, a circle for LF) are for the screen's
    // cells; in a stream they are the controls themselves.
    texts.set(c, c == '\r' ? std::string_view() : c < 0x20 ? std::string_view(&control, 1) : glyphs[c]);
  }
  return texts;
}

}  // namespace host
