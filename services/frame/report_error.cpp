// The report of the error that ends the program, on standard output.
#include "services/frame/frame.h"
#include "services/frame/message_table.h"

namespace {

void write_hex4(uint16_t value) {
  // Highest digit first with leading zeros kept: the shifts 12, 8, 4 and 0 turn 0x04B2 into 04B2.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4)
    write_char(static_cast<uint8_t>(kDigits[(value >> shift) & 0xF]));
}

}  // namespace

void report_error() {
  uint16_t code = frame_state.error_code;
  frame_state.reporting = true;
  write_line_end();
  write_message(code);
  // Codes from 9800h up end after their message text. A lower one, such as 5 from play_sound, also
  // gets the module name and the segment:offset from raise_error.
  if (code < message::kFirstStartupError) {
    write_message(message::kIn);
    write_message(message::kModule);
    for (const char* c = module_name; *c; ++c) write_char(static_cast<uint8_t>(*c));
    write_message(message::kAtAddress);
    write_hex4(frame_state.error_place.segment);
    write_char(':');
    write_hex4(frame_state.error_place.offset);
  }
  write_line_end();
  frame_state.reporting = false;
}
