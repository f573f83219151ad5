#pragma once
// What the client library is given, as far as a note needs it to keep its cause: the library says
// "Connection refused" also of a socket that is not there at all.
#include <string>

#include "host/pulse/client_files.h"

namespace host::sound {

// The sink the library plays to: PULSE_SINK, else the configuration's; empty: the server's own.
std::string named_sink(const Environment& env, const ClientFiles& files);

// Why no server can have answered: no socket at the one local path the library tried (said with
// that path and the errno), or no runtime directory and no system socket. Empty when a socket is
// there, or a server was named that is not one local socket: the library's reason stands then.
std::string missing_socket(const Environment& env, const ClientFiles& files);

}  // namespace host::sound
