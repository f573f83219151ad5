// Messages go out one character per DOS call, so they follow standard output wherever it leads.
#include "pc/guest.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "services/frame/message_table.h"

// DL = FFh would ask function 06h for input; no text of the table holds that code.
void write_char(uint8_t c) {
  // An output that has failed under the report takes nothing more of it.
  if (frame_state.report_given_up) return;
  pc::Regs r;
  r.ax.set_hi(0x06);
  r.dx.set_lo(c);
  pc::int86(0x21, r);
}

void write_line_end() {
  write_char(13);
  write_char(10);
  console_follow_line_end();
}

void write_message(uint16_t number) {
  uint16_t key = number < 0x100 ? static_cast<uint16_t>(message::kServiceBase + number) : number;
  const uint8_t* text = find_message(key);
  if (!text) text = find_message(message::kUnprintable);
  for (; *text; ++text) write_char(*text);
}
