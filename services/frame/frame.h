#pragma once
// Start-up and exit, and the run-time error reports.
#include <cstdint>
#include <source_location>

#include "pc/regs.h"

// How far start-up got; exit undoes only what it did.
struct StartupProgress {
  bool vector24_taken = false;
  bool vectorF0_taken = false;
  bool console_started = false;
  bool break_switched_off = false;
  bool tone_initialised = false;
};

struct FrameState {
  uint16_t error_code = 0;
  pc::FarPtr error_place;
  uint8_t saved_break_setting = 0;
  pc::FarPtr saved_vector24;
  pc::FarPtr saved_vectorF0;
  StartupProgress progress;
  uint16_t psp_segment = 0;
  uint16_t command_tail_offset = 0x81;
  uint16_t code_segment = 0;
  // The sender's call into a service that is under way: a failure reports its place.
  std::source_location service_caller;
  bool in_exit_sequence = false;
  // The report under way, and whether its output failed so that the rest of it is dropped.
  bool reporting = false;
  bool report_given_up = false;
  // critical_error_handler's own disk reset is under way.
  bool resetting_disks = false;
};

extern FrameState frame_state;

// The program's entry, with the registers DOS hands it: the prefix's segment and the code's.
[[noreturn]] void start_program(const pc::EntryRegs& entry);
[[noreturn]] void end_program();
[[noreturn]] void raise_error(uint16_t number);
[[noreturn]] void exit_sequence();

// The data group's segment: buffers handed to DOS and the BIOS live there.
uint16_t data_group_segment();
// Where the raw command tail lies: in the program segment prefix, as recorded at start.
pc::FarPtr command_tail_place();

// A service notes the sender's call that entered it, for error_place.
void note_service_call(const std::source_location& caller);
// The place that names a call site in reports: a paragraph of the code for the source file (by its
// own name, so that it is the same wherever the tree was built) and the line as the offset.
// Offset 0 of the code segment is left for start-up, which has no call site in the sender.
pc::FarPtr call_site_place(uint16_t code_segment, const char* file_name, uint_least32_t line);

// Run-time error reports.
void report_error();
void write_message(uint16_t number);
void key_prompt();
void critical_error_handler(pc::Regs& regs);
