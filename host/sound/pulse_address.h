#pragma once
// Where the user's sound server listens, found the way its own client library finds it, as far
// as a local socket goes. Anything beyond that (a list of servers, a network address, a server
// named in the client configuration) is left to that library: `declined` then says why.
#include <functional>
#include <string>

namespace host::sound {

struct PulseAddress {
  std::string socket_path;
  std::string cookie_path;  // empty: none to send
  std::string sink;         // empty: the server's default
  std::string declined;
};

// env: the environment (getenv in the program). Reads the client configuration file it names.
PulseAddress find_pulse_address(const std::function<const char*(const char*)>& env);

}  // namespace host::sound
