// A failure in a service ends the program here: report, then the common way out.
#include <cfenv>

#include "pc/guest.h"
#include "services/frame/frame.h"

namespace {

// Start-up's failures come before the sender made any call: they name the start of the code.
pc::FarPtr place_of(const std::source_location& caller) {
  uint16_t offset = caller.line() == 0 ? 0 : call_site_offset(caller.file_name(), caller.line());
  return pc::FarPtr{pc::machine().program_code_segment(), offset};
}

}  // namespace

// The file's own name and the line, not the path the compiler was given, so that a report reads
// the same whichever directory the program was built in.
uint16_t call_site_offset(const char* file_name, uint_least32_t line) {
  const char* base = file_name ? file_name : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  uint32_t h = 2166136261u;
  for (const char* p = base; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  h = (h ^ static_cast<uint32_t>(line)) * 16777619u;
  uint16_t offset = static_cast<uint16_t>(h ^ (h >> 16));
  return offset == 0 ? 1 : offset;
}

void raise_error(uint16_t number) {
  frame_state.error_place = place_of(frame_state.service_caller);
  frame_state.error_code = number;
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  report_error();
  exit_sequence();
}
