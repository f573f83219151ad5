#pragma once
// The first megabyte of real-mode memory, byte-addressed by linear address.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pc {

constexpr uint32_t kMemoryBytes = 0x100000;

class Memory {
 public:
  // Zeroed by the allocator, untouched until used: the host keeps only the pages the program
  // reaches (a few kilobytes of the megabyte).
  Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kMemoryBytes, 1))) {
    if (!bytes_) throw std::bad_alloc();
  }
  uint8_t read8(uint32_t a) const { return bytes_[a & (kMemoryBytes - 1)]; }
  uint16_t read16(uint32_t a) const {
    return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
  }
  uint32_t read32(uint32_t a) const {
    return static_cast<uint32_t>(read16(a)) | (static_cast<uint32_t>(read16(a + 2)) << 16);
  }
  void write8(uint32_t a, uint8_t v) { bytes_[a & (kMemoryBytes - 1)] = v; }
  void write16(uint32_t a, uint16_t v) {
    write8(a, static_cast<uint8_t>(v));
    write8(a + 1, static_cast<uint8_t>(v >> 8));
  }
  void write32(uint32_t a, uint32_t v) {
    write16(a, static_cast<uint16_t>(v));
    write16(a + 2, static_cast<uint16_t>(v >> 16));
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
};

inline uint32_t linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

// Fixed places of the BIOS data area (segment 40h), as linear addresses.
namespace bda {
constexpr uint32_t kEquipment = 0x410;      // word
constexpr uint32_t kVideoMode = 0x449;      // byte
constexpr uint32_t kColumns = 0x44A;        // word
constexpr uint32_t kPageSize = 0x44C;       // word, bytes per page
constexpr uint32_t kPageStart = 0x44E;      // word, offset of the current page
constexpr uint32_t kCursor = 0x450;         // 8 words: column low byte, row high byte
constexpr uint32_t kCursorShape = 0x460;    // word
constexpr uint32_t kCurrentPage = 0x462;    // byte
constexpr uint32_t kCrtcBase = 0x463;       // word
constexpr uint32_t kTickCount = 0x46C;      // dword, BIOS ticks since midnight
constexpr uint32_t kMidnight = 0x470;       // byte
constexpr uint32_t kRowsMinusOne = 0x484;   // byte (EGA and later)
}  // namespace bda

}  // namespace pc
