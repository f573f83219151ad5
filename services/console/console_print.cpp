// print_text and print_line: the fit rule, then the text to the screen or the stream.
#include "services/console/console.h"
#include "services/console/console_internal.h"
#include "services/frame/frame.h"

namespace {

void line_end() {
  if (console_state.output_redirected) stream_line_end();
  else screen_line_end();
}

// A text that would run past column W starts on a new line, unless it already starts one.
void fit(const Text& text) {
  const ConsoleState& s = console_state;
  int column = s.output_redirected ? s.stream_col : s.cursor_col;
  int length = static_cast<int>(text.size());
  bool fits = length < 256 && column - 1 <= s.width && s.width - (column - 1) >= length;
  if (!fits && column != 1) line_end();
}

void write(const Text& text) {
  if (console_state.output_redirected) stream_write(text);
  else screen_write(text);
}

}  // namespace

void print_text(const Text& text, std::source_location caller) {
  note_service_call(caller);
  fit(text);
  write(text);
}

void print_line(const Text& text, std::source_location caller) {
  note_service_call(caller);
  fit(text);
  write(text);
  line_end();
}
