#pragma once
// The numbered texts of the run-time error reports and the ways they are written.
#include <cstdint>
#include <span>

// Entries in ascending order, each a 16-bit number (low byte first) and its NUL-closed text;
// the entry after the last has the number FFFFh.
extern const std::span<const uint8_t> MessageTable;

// The text of an entry, up to its NUL, or nullptr when the table has none of that number.
const uint8_t* find_message(uint16_t number);

// The name of the program's code in every report with module and address.
inline constexpr char module_name[] = "ZINGTAP ";

namespace message {
constexpr uint16_t kServiceBase = 0x1000;  // service error n is entry 1000h + n
constexpr uint16_t kUnprintable = 0x10FF;
constexpr uint16_t kHitAnyKey = 0x8007;
constexpr uint16_t kIn = 0x8008;
constexpr uint16_t kModule = 0x800B;
constexpr uint16_t kAtAddress = 0x800C;
constexpr uint16_t kFirstStartupError = 0x9800;
}  // namespace message

// One character to standard output through DOS, and a line end (CR LF) after which the console
// service's cursor follows.
void write_char(uint8_t c);
void write_line_end();
