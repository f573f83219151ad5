#pragma once
// What a failed write(2) on standard output means to the program: try again, lose the byte, or
// a DOS critical error of a given kind.
#include "pc/host_ports.h"

namespace host {

struct WriteErrorAction {
  enum class Kind { retry, wait_writable, lose_byte, critical };
  Kind kind = Kind::lose_byte;
  pc::WriteResult result;  // for critical: the DOS code and device kind
};

// err: the errno of the failed write; is_character_device: what standard output is.
WriteErrorAction classify_write_error(int err, bool is_character_device);

}  // namespace host
