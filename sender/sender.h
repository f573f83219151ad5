#pragma once
// The Morse sender: entry and usage screen, pattern table, transmission loop.
#include <array>
#include <cstdint>

#include "services/text.h"

[[noreturn]] void sender_main();
Text command_tail();
[[noreturn]] void show_usage();
[[noreturn]] void transmit_message();

// Index 1 to 58 holds the pattern of code 32 + index; index 0 is never used.
using PatternTable = std::array<Text, 59>;
extern PatternTable pattern_table;

void fill_pattern_table();
// The sender's variables as the program starts: numbers 0, texts empty.
void clear_sender_variables();
Text pattern_for(int16_t code);
