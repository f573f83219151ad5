// The sender's entry: the usage screen for an empty message or "/?", else the transmission.
#include "sender/sender.h"

void sender_main() {
  fill_pattern_table();
  bool empty = command_tail() == Text{};
  bool asks_usage = command_tail() == Text{"/?"};
  if (empty || asks_usage) show_usage();
  transmit_message();
}

void clear_sender_variables() { pattern_table = PatternTable{}; }
