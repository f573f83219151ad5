#include "host/pulse/pulse_address.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

using Env = std::function<const char*(const char*)>;

std::string env_value(const Env& env, const char* name) {
  const char* v = env(name);
  return v ? v : "";
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string home_dir(const Env& env) {
  std::string home = env_value(env, "HOME");
  if (!home.empty()) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// A name that is there but is no regular file: the client library would block on a FIFO's open,
// or read a device without end.
bool there_but_not_a_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Opens path for reading without waiting on it: -1 unless it is a regular file.
int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to limit bytes; false on an error, or when there is more than limit.
bool read_up_to(int fd, size_t limit, std::string& out) {
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return false;
  }
}

// The one client configuration file that is read, chosen as the client library chooses it.
std::string config_file(const Env& env) {
  const std::string named = env_value(env, "PULSE_CLIENTCONFIG");
  if (!named.empty()) return named;
  std::vector<std::string> own;
  const std::string dir = env_value(env, "PULSE_CONFIG_PATH");
  const std::string home = home_dir(env);
  if (!dir.empty()) {
    own.push_back(dir + "/client.conf");
  } else if (!home.empty()) {
    own.push_back(home + "/.pulse/client.conf");
    own.push_back(home + "/.config/pulse/client.conf");
  }
  for (const std::string& f : own)
    if (readable(f)) return f;
  return "/etc/pulse/client.conf";
}

struct ClientConfig {
  std::string server, sink, cookie;
  bool includes = false;  // includes another file, which is not followed here
  bool too_long = false;  // a file longer than is read here
  std::string refused;    // a file of it that is no regular file
};

// Reads a file as the client library does: at the first line it cannot take, the rest of the
// file is not read. False when the file cannot be opened.
bool read_config(const std::string& path, ClientConfig& c) {
  static const char* const kKeys[] = {
      "daemon-binary", "extra-arguments", "default-sink", "default-source", "default-server",
      "default-dbus-server", "autospawn", "cookie-file", "disable-shm", "enable-shm",
      "enable-memfd", "shm-size-bytes", "auto-connect-localhost", "auto-connect-display"};
  if (there_but_not_a_file(path)) {
    c.refused = "the client configuration \"" + shown_name(path) + "\" is not a regular file";
    return false;
  }
  const int fd = open_regular(path);
  if (fd < 0) return false;
  std::string text;
  const bool whole = read_up_to(fd, kLongestClientConfig, text);
  ::close(fd);
  if (!whole) {
    c.too_long = true;
    return false;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line.substr(0, line.find_first_of("#;")));
    if (line.empty()) continue;
    if (line.rfind(".include", 0) == 0) {
      c.includes = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || line == "[Properties]") break;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) break;
    const std::string key = trimmed(line.substr(0, eq));
    const std::string value = trimmed(line.substr(eq + 1));
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) break;
    if (key == "default-server") c.server = value;
    if (key == "default-sink") c.sink = value;
    if (key == "cookie-file") c.cookie = value;
  }
  return true;
}

// The file, then the *.conf files of its ".d" directory in name order; nothing at all when the
// file itself cannot be read.
ClientConfig client_config(const Env& env) {
  ClientConfig c;
  const std::string file = config_file(env);
  if (!read_config(file, c)) {
    // What the variable names is the user's own, and said as such.
    const std::string named = env_value(env, "PULSE_CLIENTCONFIG");
    if (!c.refused.empty() && file == named)
      c.refused = "PULSE_CLIENTCONFIG=\"" + shown_name(named) + "\" is not a regular file";
    return c;
  }
  const std::string dir = file + ".d";
  std::vector<std::string> parts;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) parts.push_back(name);
    }
    closedir(d);
  }
  std::sort(parts.begin(), parts.end());
  for (const std::string& p : parts)
    if (!read_config(dir + "/" + p, c) && !c.refused.empty()) break;
  return c;
}

}  // namespace

PulseAddress find_pulse_address(const Env& env) {
  PulseAddress a;
  const ClientConfig conf = client_config(env);
  if (!conf.refused.empty()) {
    a.refused = conf.refused;
    return a;
  }
  if (conf.includes) {
    a.declined = "the client configuration includes other files";
    return a;
  }
  if (conf.too_long) {
    a.declined = "the client configuration is longer than is read here";
    return a;
  }
  // Named also when the rest is declined: the client library then uses the same sink.
  a.sink = env_value(env, "PULSE_SINK");
  if (a.sink.empty()) a.sink = conf.sink;
  std::string server = trimmed(env_value(env, "PULSE_SERVER"));
  if (server.empty()) server = conf.server;
  if (!server.empty()) {
    if (server.find_first_of(" \t") != std::string::npos) {
      a.declined = "several servers are named";
      return a;
    }
    if (server.rfind("unix:", 0) == 0) server.erase(0, 5);
    if (server.empty() || server[0] != '/') {
      a.declined = "the server named is not a local socket";
      return a;
    }
    a.socket_path = server;
  } else {
    const std::string runtime = env_value(env, "PULSE_RUNTIME_PATH");
    const std::string xdg = env_value(env, "XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
      a.socket_path = runtime + "/native";
    } else if (!xdg.empty()) {
      a.socket_path = xdg + "/pulse/native";
    } else {
      a.declined = "no runtime directory is set";
      return a;
    }
  }


  // Cookie paths that are not absolute are taken in the configuration home, as the library
  // takes them.
  const std::string home = home_dir(env);
  const std::string xdg_config = env_value(env, "XDG_CONFIG_HOME");
  const std::string config_home = xdg_config.empty() ? home + "/.config/pulse" : xdg_config + "/pulse";
  auto in_config_home = [&](const std::string& p) {
    return p.empty() || p[0] == '/' ? p : config_home + "/" + p;
  };
  const std::string named = in_config_home(env_value(env, "PULSE_COOKIE"));
  const std::string candidates[] = {named, in_config_home(conf.cookie), config_home + "/cookie",
                                    home.empty() ? "" : home + "/.pulse-cookie"};
  for (const std::string& c : candidates) {
    if (there_but_not_a_file(c)) {
      a.refused = (c == named ? "PULSE_COOKIE=\"" : "the cookie \"") + shown_name(c) +
                  "\" is not a regular file";
      return a;
    }
    if (a.cookie_path.empty() && readable(c)) a.cookie_path = c;
  }
  return a;
}

bool read_pulse_cookie(const std::string& path, unsigned char (&cookie)[256]) {
  std::memset(cookie, 0, sizeof cookie);
  const int fd = path.empty() ? -1 : open_regular(path);
  if (fd < 0) return false;
  std::string text;
  const bool whole = read_up_to(fd, sizeof cookie, text);
  ::close(fd);
  if (!whole || text.size() != sizeof cookie) return false;
  std::memcpy(cookie, text.data(), sizeof cookie);
  return true;
}

}  // namespace host::sound
