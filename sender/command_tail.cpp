// The message: the raw command tail from the program segment prefix, leading blanks skipped,
// closed by CR or NUL, lower-case letters folded.
#include "pc/guest.h"
#include "sender/sender.h"
#include "services/frame/frame.h"

namespace {
constexpr uint16_t kTailBytes = 127;  // the tail area, the closing CR included
}  // namespace

Text command_tail() {
  const pc::FarPtr tail = command_tail_place();
  const uint16_t psp = tail.segment, at = tail.offset;
  uint16_t i = 0;
  while (i < kTailBytes - 1 && pc::peekb(psp, static_cast<uint16_t>(at + i)) == ' ') ++i;
  Text message;
  for (; i < kTailBytes - 1; ++i) {
    uint8_t c = pc::peekb(psp, static_cast<uint16_t>(at + i));
    if (c == 13 || c == 0) break;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    message += static_cast<char>(c);
  }
  return message;
}
