#pragma once
// The files the server's client library reads when it is loaded (its client configuration, the
// files that includes, the cookie), looked at first: one that is no regular file would hold the
// library in its open (a FIFO) or be read without end (a device), and so would a file of any
// length; such a file is refused, and no server is tried.
#include <cstddef>
#include <functional>
#include <string>

#include "host/settings/environment.h"

namespace host::sound {


struct ClientFiles {
  std::string refused;  // not empty: why nothing of the user's server may be tried
  std::string server;   // default-server, as the configuration says it
  std::string sink;     // default-sink
};

constexpr size_t kLongestClientConfig = 64 * 1024;

// env: the environment (getenv in the program).
ClientFiles check_client_files(const Environment& env);

}  // namespace host::sound
