// A failure in a service ends the program here: report, then the common way out.
#include <cfenv>

#include "pc/guest.h"
#include "services/frame/frame.h"

namespace {

// A stable place for the sender's call into the failing service, in the program's code
// segment: the offset is taken from the call's source line and file.
pc::FarPtr place_of(const std::source_location& caller) {
  uint32_t h = 2166136261u;
  for (const char* p = caller.file_name(); p && *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  h = (h ^ caller.line()) * 16777619u;
  return pc::FarPtr{pc::machine().program_code_segment(), static_cast<uint16_t>(h ^ (h >> 16))};
}

}  // namespace

void raise_error(uint16_t number) {
  frame_state.error_place = place_of(frame_state.service_caller);
  frame_state.error_code = number;
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  report_error();
  exit_sequence();
}
