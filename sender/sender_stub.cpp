// TODO(console helper): sender_main, command_tail, show_usage, pattern table;
// TODO(tone helper): transmit_message.
#include "sender/sender.h"
#include "services/frame/frame.h"

PatternTable pattern_table;

void sender_main() { end_program(); }
Text command_tail() { return {}; }
void show_usage() { end_program(); }
void transmit_message() { end_program(); }
void fill_pattern_table() {}
Text pattern_for(int16_t) { return {}; }
