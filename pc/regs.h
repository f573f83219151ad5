#pragma once
#include <cstdint>

namespace pc {

// A 16-bit register whose halves can be reached as on the 8086 (AX = AH:AL).
struct Reg16 {
  uint16_t x = 0;
  uint8_t lo() const { return static_cast<uint8_t>(x & 0xFF); }
  uint8_t hi() const { return static_cast<uint8_t>(x >> 8); }
  void set_lo(uint8_t v) { x = static_cast<uint16_t>((x & 0xFF00) | v); }
  void set_hi(uint8_t v) { x = static_cast<uint16_t>((x & 0x00FF) | (v << 8)); }
};

// The registers a software interrupt reads and answers in.
struct Regs {
  Reg16 ax, bx, cx, dx;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;  // set by DOS on failure, AX then holds the error code

  uint8_t al() const { return ax.lo(); }
  uint8_t ah() const { return ax.hi(); }
  uint8_t bl() const { return bx.lo(); }
  uint8_t bh() const { return bx.hi(); }
  uint8_t cl() const { return cx.lo(); }
  uint8_t ch() const { return cx.hi(); }
  uint8_t dl() const { return dx.lo(); }
  uint8_t dh() const { return dx.hi(); }
};

// A real-mode far address: segment and offset of 16 bits each.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint32_t linear() const { return (static_cast<uint32_t>(segment) << 4) + offset; }
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// What DOS hands a program at its entry: DS and ES hold the segment of its prefix, CS that of its
// code.
struct EntryRegs {
  uint16_t cs = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
};

}  // namespace pc
