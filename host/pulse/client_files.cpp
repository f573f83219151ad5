#include "host/pulse/client_files.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/handles/small_file.h"
#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

// Includes nest no deeper than this; the library's own limit is higher, but a configuration that
// needs more is a loop.
constexpr int kDeepestInclude = 8;

std::string home_dir(const Environment& env) {
  std::string home = env_value(env, "HOME");
  if (!home.empty()) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The one client configuration file that is read, chosen as the client library chooses it.
std::string config_file(const Environment& env) {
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

struct Reader {
  const Environment& env;
  ClientFiles files;
  std::string cookie;  // cookie-file, as the configuration says it

  bool refuse(const std::string& path, SmallFile r) {
    const std::string named = env_value(env, "PULSE_CLIENTCONFIG");
    const std::string who = path == named ? "PULSE_CLIENTCONFIG=\"" + shown_name(path) + "\""
                                          : "the client configuration \"" + shown_name(path) + "\"";
    files.refused = who + (r == SmallFile::too_long ? " is longer than 64 KiB" : " is not a regular file");
    return false;
  }

  // Reads a file as the client library does: at the first line it cannot take, the rest of the
  // file is not read. False once a file is refused.
  bool read(const std::string& path, int depth) {
    std::string text;
    const SmallFile r = read_small_file(path, kLongestClientConfig, text);
    if (r == SmallFile::absent) return true;
    if (r != SmallFile::whole) return refuse(path, r);
    static const char* const kKeys[] = {
        "daemon-binary", "extra-arguments", "default-sink", "default-source", "default-server",
        "default-dbus-server", "autospawn", "cookie-file", "disable-shm", "enable-shm",
        "enable-memfd", "shm-size-bytes", "auto-connect-localhost", "auto-connect-display"};
    for (size_t at = 0, next = 0; at < text.size(); at = next) {
      next = text.find('\n', at);
      next = next == std::string::npos ? text.size() : next + 1;
      std::string line = text.substr(at, next - at);
      line = trimmed(line.substr(0, line.find_first_of("#;")));
      if (line.empty()) continue;
      if (line.rfind(".include", 0) == 0) {
        std::string named = trimmed(line.substr(8));
        if (!named.empty() && named[0] != '/') named = path.substr(0, path.rfind('/') + 1) + named;
        if (depth < kDeepestInclude && !read(named, depth + 1)) return false;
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
      if (key == "default-server") files.server = value;
      if (key == "default-sink") files.sink = value;
      if (key == "cookie-file") cookie = value;
    }
    return true;
  }

  // The file, then the *.conf files of its ".d" directory in name order.
  bool read_config() {
    const std::string file = config_file(env);
    std::string ignored;
    if (read_small_file(file, 0, ignored) == SmallFile::absent) return true;
    if (!read(file, 0)) return false;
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
      if (!read(dir + "/" + p, 0)) return false;
    return true;
  }

  // The library reads the first cookie it finds of these; any of them that is no file is refused.
  void check_cookies() {
    // Cookie paths that are not absolute are taken in the configuration home, as the library
    // takes them.
    const std::string home = home_dir(env);
    const std::string xdg_config = env_value(env, "XDG_CONFIG_HOME");
    const std::string config_home =
        xdg_config.empty() ? home + "/.config/pulse" : xdg_config + "/pulse";
    auto in_config_home = [&](const std::string& p) {
      return p.empty() || p[0] == '/' ? p : config_home + "/" + p;
    };
    const std::string named = in_config_home(env_value(env, "PULSE_COOKIE"));
    const std::string candidates[] = {named, in_config_home(cookie), config_home + "/cookie",
                                      home.empty() ? "" : home + "/.pulse-cookie"};
    for (const std::string& c : candidates) {
      if (!there_but_not_a_file(c)) continue;
      files.refused = (c == named ? "PULSE_COOKIE=\"" : "the cookie \"") + shown_name(c) +
                      "\" is not a regular file";
      return;
    }
  }
};

}  // namespace

ClientFiles check_client_files(const Environment& env) {
  Reader r{env, {}, {}};
  if (r.read_config()) r.check_cookies();
  return r.files;
}

}  // namespace host::sound
