// TODO(console helper)
#include "sender/sender.h"

PatternTable pattern_table;

void fill_pattern_table() {}
Text pattern_for(int16_t) { return {}; }
