#pragma once
// The DOS error codes the program acts on, as DOS returns them in AX with the carry set.
#include <cstdint>

namespace dos_error {
constexpr uint16_t kArenaTrashed = 7;
constexpr uint16_t kNotEnoughMemory = 8;
}  // namespace dos_error
