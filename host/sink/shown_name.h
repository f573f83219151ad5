#pragma once
// A name from the environment (a file, a server, a sink), made fit for a message to a terminal:
// a control byte in it must not act there.
#include <string>
#include <string_view>

namespace host::sound {

std::string shown_name(std::string_view name);

}  // namespace host::sound
