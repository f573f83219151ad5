/*
 * Builds one packed table of run-time messages during compilation and finds texts in it by number.
 * Each entry becomes its number, low byte first, then its text and a NUL; FFFFh closes the table.
 * The sizing, filling and searching functions all depend on that layout, so a change to it must
 * reach all three.
 */
#include "services/frame/message_table.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace {

struct Entry {
  uint16_t number;
  std::string_view text;
};

constexpr Entry kEntries[] = {
    {0x1005, "Illegal function call"},
    {0x1007, "Out of memory"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1039, "Device I/O error"},
    {0x1044, "Device unavailable"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
};

constexpr size_t kEnd = 0xFFFF;

constexpr size_t table_bytes() {
  size_t n = 2;  // the closing FFFFh
  // For example, " in " takes 2 + 4 + 1 = 7 bytes.
  for (const Entry& e : kEntries) n += 2 + e.text.size() + 1;
  return n;
}

// The scan stops at the first equal number, so the order must hold and no text may carry a NUL.
constexpr std::array<uint8_t, table_bytes()> lay_out() {
  std::array<uint8_t, table_bytes()> t{};
  size_t at = 0;
  size_t previous = 0;
  for (const Entry& e : kEntries) {
    // As kTable is constexpr, reaching a throw here stops the build. Duplicates fail too, and so
    // does number 0, because previous starts there.
    if (e.number <= previous || e.number == kEnd) throw std::logic_error("entries out of order");
    previous = e.number;
    t[at++] = static_cast<uint8_t>(e.number & 0xFF);
    t[at++] = static_cast<uint8_t>(e.number >> 8);
    for (char c : e.text) {
      if (c == '\0') throw std::logic_error("NUL inside a text");
      t[at++] = static_cast<uint8_t>(c);
    }
    t[at++] = 0;
  }
  t[at++] = 0xFF;
  t[at++] = 0xFF;
  return t;
}

constexpr auto kTable = lay_out();

}  // namespace

const std::span<const uint8_t> MessageTable{kTable};

// The result points into the static table, so it is not the caller's to free; an unknown number
// gives nullptr.
const uint8_t* find_message(uint16_t number) {
  const uint8_t* p = MessageTable.data();
  for (;;) {
    uint16_t n = static_cast<uint16_t>(p[0] | (p[1] << 8));
    if (n == kEnd) return nullptr;
    p += 2;
    if (n == number) return p;
    while (*p) ++p;
    ++p;
  }
}
