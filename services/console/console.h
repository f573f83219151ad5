#pragma once
// Console text output: to the PC text display at the service's own cursor, or as bytes to
// redirected standard output.
#include <cstdint>
#include <source_location>

#include "services/text.h"

struct ConsoleState {
  bool output_redirected = false;
  bool input_redirected = false;
  uint8_t width = 80;
  uint8_t rows = 25;
  uint8_t window_top = 1;
  uint8_t window_bottom = 24;
  uint8_t cursor_row = 1;
  uint8_t cursor_col = 1;
  uint8_t stream_col = 1;
  uint8_t page = 0;
  uint8_t text_attribute = 0x07;
  uint8_t fill_attribute = 0x07;
  uint16_t start_cursor_shape = 0x0607;
  uint16_t cursor_shape = 0xFFFF;
  bool pending_scroll = false;
  bool needs_mode_set = false;
  bool screen_ready = false;
  // Where the screen lives: B800h or B000h, and the chosen text mode.
  uint16_t display_segment = 0xB800;
  uint8_t text_mode = 3;
  // Bytes between the starts of two display pages of the chosen screen.
  uint16_t page_size = 0x1000;
};

extern ConsoleState console_state;

// The caller is the place in the sender that a run-time error report names.
void print_text(const Text& text, std::source_location caller = std::source_location::current());
void print_line(const Text& text, std::source_location caller = std::source_location::current());

// Start-up runs the display steps and then the device test, as two steps of its own.
void console_start_display();
void console_start_devices();
void console_start();
void console_finish();

// A line end for text that DOS wrote to the screen: the cursor follows without scrolling.
void console_follow_line_end();
