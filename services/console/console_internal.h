#pragma once
// The console service's own steps, shared between its files.
#include <cstdint>

#include "services/text.h"

// Offsets in the data group of the buffers the console hands to the BIOS and DOS.
constexpr uint16_t kVideoStateBuffer = 0x0000;  // 64 bytes, INT 10h function 1Bh
constexpr uint16_t kStreamByte = 0x0040;        // one byte, INT 21h function 40h

constexpr uint16_t kHiddenCursor = 0x2707;

// The screen.
void screen_write(const Text& text);
void screen_line_end();
void screen_place_cursor(uint8_t row, uint8_t col);
void screen_set_cursor_shape(uint16_t shape);
void screen_select_page();

// The stream.
void stream_write(const Text& text);
void stream_line_end();
