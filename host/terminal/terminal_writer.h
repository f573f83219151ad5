#pragma once
// Whatever takes the bytes shown on the terminal: the terminal's own output on the host, a fake
// terminal in tests. The presenter writes straight to it, with no wiring between.
#include <string_view>

namespace host {

class TerminalWriter {
 public:
  // Takes all of bytes, now or later, in order; never holds the caller.
  virtual void write(std::string_view bytes) = 0;

 protected:
  ~TerminalWriter() = default;
};

}  // namespace host
