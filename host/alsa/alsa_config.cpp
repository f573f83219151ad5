#include "host/alsa/alsa_config.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/pulse/client_files.h"
#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

using Env = Environment;

// "~/" as the library takes it: HOME, else the user's entry.
std::string user_file(const Env& env, const std::string& name) {
  if (name.rfind("~/", 0) != 0) return name;
  std::string home = env_value(env, "HOME");
  if (home.empty()) {
    const passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home + name.substr(1);
}

// Why a file the library would read is unfit, or empty. What is not there is the library's to
// say (it skips it, or says it is missing at once).
std::string unfit_file(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return " is not a regular file";
  if (static_cast<unsigned long long>(st.st_size) > kLargestAlsaConfig) return " is over 1 MiB";
  return {};
}

// The same for a name that may be a directory, whose *.conf files the library reads in turn.
// Fills path with the file refused.
std::string unfit(std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return unfit_file(path);
  DIR* d = opendir(path.c_str());
  if (!d) return {};
  std::string why;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
    const std::string file = path + "/" + name;
    why = unfit_file(file);
    if (!why.empty()) {
      path = file;
      break;
    }
  }
  closedir(d);
  return why;
}

std::vector<std::string> split(const std::string& s, const char* separators) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < s.size()) {
    const size_t end = std::min(s.find_first_of(separators, at), s.size());
    if (end > at) parts.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

std::string refused_alsa_config(const Env& env) {
  const std::string named = env_value(env, "ALSA_CONFIG_PATH");
  if (!named.empty()) {
    // A list, as the library splits it.
    for (const std::string& part : split(named, ": ")) {
      std::string path = user_file(env, part);
      const std::string why = unfit(path);
      if (why.empty()) continue;
      // What the variable names is the user's own, and said as such.
      if (path == named) return "ALSA_CONFIG_PATH=\"" + shown_name(named) + "\"" + why;
      return "the ALSA configuration \"" + shown_name(path) + "\" in ALSA_CONFIG_PATH" + why;
    }
  } else {
    const std::string dir = env_value(env, "ALSA_CONFIG_DIR");
    const std::string top = (dir.empty() || dir[0] != '/' ? "/usr/share/alsa" : dir) + "/alsa.conf";
    const std::string xdg = env_value(env, "XDG_CONFIG_HOME");
    // What the library's own configuration loads.
    const std::string files[] = {top,
                                 "/var/lib/alsa/conf.d",
                                 "/usr/etc/alsa/conf.d",
                                 "/etc/alsa/conf.d",
                                 "/etc/asound.conf",
                                 "/usr/etc/asound.conf",
                                 user_file(env, "~/.asoundrc"),
                                 (xdg.empty() ? user_file(env, "~/.config") : xdg) + "/alsa/asoundrc"};
    for (const std::string& file : files) {
      std::string path = file;
      const std::string why = unfit(path);
      if (!why.empty()) return "the ALSA configuration \"" + shown_name(path) + "\"" + why;
    }
  }
  const std::string pulse = check_client_files(env).refused;
  return pulse.empty() ? pulse : pulse + " (ALSA's PulseAudio plugin would read it)";
}

}  // namespace host::sound
