#include "host/sink/shown_name.h"

namespace host::sound {

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

}  // namespace host::sound
