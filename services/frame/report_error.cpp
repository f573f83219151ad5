// Run-time error reports. TODO(error-report helper): the message table and both layouts.
#include "services/frame/frame.h"

void report_error() {}
void write_message(uint16_t) {}
void key_prompt() {}
void critical_error_handler(pc::Regs&) {}
