#pragma once
// Where the user's sound server listens, found the way its own client library finds it, as far
// as a local socket goes. Anything beyond that (a list of servers, a network address, a server
// named in the client configuration) is left to that library: `declined` then says why.
#include <cstddef>
#include <functional>
#include <string>

namespace host::sound {

struct PulseAddress {
  std::string socket_path;
  std::string cookie_path;  // empty: none to send
  std::string sink;         // empty: the server's default
  std::string declined;
  // Not empty: a file named for the client library is no regular file (a FIFO, a device), which
  // it would wait on or read without end; nothing of the user's server may be tried then.
  std::string refused;
};

// env: the environment (getenv in the program). Reads the client configuration file it names,
// only if it is a regular file of at most kLongestClientConfig bytes (a longer one is declined).
PulseAddress find_pulse_address(const std::function<const char*(const char*)>& env);
constexpr size_t kLongestClientConfig = 64 * 1024;

// The file named exactly 256 bytes long, read only if it is a regular file; false otherwise.
bool read_pulse_cookie(const std::string& path, unsigned char (&cookie)[256]);

}  // namespace host::sound
