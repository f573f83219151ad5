#include "host/pulse/pulse_address.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

// Where a server for the whole system listens; the library tries it after the user's own.
constexpr const char* kSystemSocket = "/var/run/pulse/native";

// 0 when something is at path, else stat's errno.
int absent(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

std::string no_server_at(const std::string& path, int error) {
  return "no server at \"" + shown_name(path) + "\": " + std::strerror(error);
}

// Why nobody can listen at path: too long for a socket's address, or nothing there; empty when
// something is.
std::string no_socket_at(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return "the socket path \"" + shown_name(path) + "\" is too long";
  const int e = absent(path);
  return e ? no_server_at(path, e) : std::string();
}

// Whether a socket is in one of the runtime directories the library makes itself when none is
// set (<machine>-runtime, in the configuration home or the older ~/.pulse).
bool socket_in_fallback(const Environment& env) {
  const std::string home = env_value(env, "HOME");
  const std::string config = env_value(env, "XDG_CONFIG_HOME");
  std::vector<std::string> dirs;
  if (!config.empty()) dirs.push_back(config + "/pulse");
  if (!home.empty()) {
    if (config.empty()) dirs.push_back(home + "/.config/pulse");
    dirs.push_back(home + "/.pulse");
  }
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    bool found = false;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, "-runtime") == 0 &&
          !absent(dir + "/" + name + "/native"))
        found = true;
    }
    closedir(d);
    if (found) return true;
  }
  return false;
}

}  // namespace

std::string named_sink(const Environment& env, const ClientFiles& files) {
  const std::string sink = env_value(env, "PULSE_SINK");
  return sink.empty() ? files.sink : sink;
}

std::string missing_socket(const Environment& env, const ClientFiles& files) {
  std::string server = trimmed(env_value(env, "PULSE_SERVER"));
  if (server.empty()) server = trimmed(files.server);
  if (!server.empty()) {
    // A list, or a network address: the library's reason is the one to give.
    if (server.find_first_of(" \t") != std::string::npos) return {};
    if (server.rfind("unix:", 0) == 0) server.erase(0, 5);
    if (server.empty() || server[0] != '/') return {};
    return no_socket_at(server);
  }
  const int system_absent = absent(kSystemSocket);
  if (!system_absent) return {};
  const std::string runtime = env_value(env, "PULSE_RUNTIME_PATH");
  const std::string xdg = env_value(env, "XDG_RUNTIME_DIR");
  if (runtime.empty() && xdg.empty()) {
    // The library then looks in a runtime directory of its own making in the configuration
    // home: a socket there is one it tried, and its reason stands.
    if (socket_in_fallback(env)) return {};
    return "no runtime directory (XDG_RUNTIME_DIR) is set, and " +
           no_server_at(kSystemSocket, system_absent);
  }
  const std::string own = runtime.empty() ? xdg + "/pulse/native" : runtime + "/native";
  return no_socket_at(own);
}

}  // namespace host::sound
