// Giving the cursor back at the end, and following line ends that DOS wrote.
#include "services/console/console.h"
#include "services/console/console_internal.h"

void console_finish() {
  const ConsoleState& s = console_state;
  if (!s.screen_ready) return;  // nothing went to the screen: leave it as it was
  screen_place_cursor(s.cursor_row, s.cursor_col);
  screen_select_page();
  screen_set_cursor_shape(s.start_cursor_shape);
}

void console_follow_line_end() {
  ConsoleState& s = console_state;
  s.cursor_col = 1;
  if (s.cursor_row == s.rows) s.cursor_row = s.window_bottom;
  if (s.cursor_row != s.window_bottom) ++s.cursor_row;
}
