// TODO(console helper): the console service.
#include "services/console/console.h"

ConsoleState console_state;

// Text and call site are both dropped, and console_state keeps its initial values, with the cursor
// at row 1, column 1.
void print_text(const Text&, std::source_location) {}
void print_line(const Text&, std::source_location) {}
void console_start_display() {}
void console_start_devices() {}
void console_start() {
  console_start_display();
  console_start_devices();
}
void console_finish() {}
void console_follow_line_end() {}
