// A failure in a service ends the program here: report, then the common way out.
#include <cfenv>

#include "services/frame/frame.h"

namespace {

// The paragraphs of the program's code: each source file is given one of them.
constexpr uint32_t kCodeParagraphs = 0x0400;

pc::FarPtr place_of(const std::source_location& caller) {
  const uint16_t code = frame_state.code_segment;
  if (caller.line() == 0) return pc::FarPtr{code, 0};  // start-up: no call in the sender yet
  return call_site_place(code, caller.file_name(), caller.line());
}

}  // namespace

pc::FarPtr call_site_place(uint16_t code_segment, const char* file_name, uint_least32_t line) {
  const char* base = file_name ? file_name : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  uint32_t h = 2166136261u;
  for (const char* p = base; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  uint16_t paragraph = static_cast<uint16_t>((h ^ (h >> 16)) % kCodeParagraphs);
  return pc::FarPtr{static_cast<uint16_t>(code_segment + paragraph), static_cast<uint16_t>(line)};
}

void raise_error(uint16_t number) {
  frame_state.error_place = place_of(frame_state.service_caller);
  frame_state.error_code = number;
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  report_error();
  exit_sequence();
}
