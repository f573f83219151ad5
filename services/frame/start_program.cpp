// The program's entry: take over what the services need, then hand over to the sender.
#include <cfenv>

#include "pc/guest.h"
#include "sender/sender.h"
#include "services/console/console.h"
#include "services/dos_vectors.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

FrameState frame_state;

namespace {

// The program image's size in paragraphs: the prefix, the code, and a data group of at most
// 64 KiB that holds the variables and the 2048-byte stack.
constexpr uint16_t kPrefixParagraphs = 0x10;
constexpr uint16_t kCodeParagraphs = 0x0400;
constexpr uint16_t kDataGroupParagraphs = 0x1000;

// The data as the loader lays it down: every service's record in its initial state.
void load_program_image() {
  frame_state = FrameState{};
  console_state = ConsoleState{};
  tone_state = ToneState{};
}

void shrink_memory_block(uint16_t psp) {
  // Asking for the most a block could hold fails and tells where the program's block ends.
  pc::Regs r;
  r.ax.set_hi(0x4A);
  r.es = psp;
  r.bx.x = 0xFFFF;
  pc::int86(0x21, r);
  uint32_t block_end = static_cast<uint32_t>(psp) + r.bx.x;
  uint32_t data_start = static_cast<uint32_t>(psp) + kPrefixParagraphs + kCodeParagraphs;
  uint32_t data_end = data_start + kDataGroupParagraphs;
  if (data_end > block_end) data_end = block_end;
  r = pc::Regs{};
  r.ax.set_hi(0x4A);
  r.es = psp;
  r.bx.x = static_cast<uint16_t>(data_end - psp);
  pc::int86(0x21, r);
}

}  // namespace

void start_program(const pc::EntryRegs& entry) {
  load_program_image();

  // 1. DOS 1 has no function 4Ch: leave at once, having changed nothing.
  pc::Regs r;
  r.ax.set_hi(0x30);
  pc::int86(0x21, r);
  uint8_t major = r.al(), minor = r.ah();
  if (major < 2) {
    pc::Regs e;
    pc::int86(0x20, e);
  }

  // 2. Memory: keep the data group, give DOS the rest.
  const uint16_t psp = entry.ds;
  shrink_memory_block(psp);
  frame_state.psp_segment = psp;
  frame_state.command_tail_offset = 0x81;
  frame_state.code_segment = entry.cs;

  // 3.
  clear_sender_variables();

  // 4. Duration conversion relies on round-half-to-even.
  std::fesetround(FE_TONEAREST);

  // 5.
  if (major * 256 + minor < 2 * 256 + 10) raise_error(0x9800);

  // 6.
  frame_state.saved_vector24 = get_vector(0x24);
  set_vector(0x24, pc::code_address(&critical_error_handler));
  frame_state.progress.vector24_taken = true;

  // 7. F0h keeps the inherited timer handler at hand for the tone service.
  frame_state.saved_vectorF0 = get_vector(0xF0);
  set_vector(0xF0, get_vector(0x08));
  frame_state.progress.vectorF0_taken = true;

  // 8, 9.
  console_start_display();
  frame_state.progress.console_started = true;
  console_start_devices();

  // 10.
  r = pc::Regs{};
  r.ax.x = 0x3300;
  pc::int86(0x21, r);
  frame_state.saved_break_setting = r.dl();
  r = pc::Regs{};
  r.ax.x = 0x3301;
  r.dx.set_lo(0);
  pc::int86(0x21, r);
  frame_state.progress.break_switched_off = true;

  // 11.
  tone_init();
  frame_state.progress.tone_initialised = true;

  // 12.
  sender_main();
}

void end_program() {
  frame_state.error_code = 0;
  exit_sequence();
}

uint16_t data_group_segment() {
  return static_cast<uint16_t>(frame_state.psp_segment + kPrefixParagraphs + kCodeParagraphs);
}

pc::FarPtr command_tail_place() { return {frame_state.psp_segment, frame_state.command_tail_offset}; }

void note_service_call(const std::source_location& caller) { frame_state.service_caller = caller; }
