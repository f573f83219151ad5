// Where the client library will look for a server, as far as a note needs it: a socket that is
// not there is said as such (the library itself says "Connection refused"), and whatever the
// library may have reached leaves its own reason standing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/pulse/pulse_address.h"

namespace {

using host::sound::ClientFiles;

// A temporary directory that lives as long as the test's scope and takes everything made in it
// along when it goes. It must not be copied: each copy's destructor would remove the same tree.
struct Dir {
  std::string path;
  Dir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // literal. The result points into it and is copied to path before the array goes.
    char name[] = "/tmp/zingtap-address-XXXXXX";
    path = mkdtemp(name);
  }
  ~Dir() { std::filesystem::remove_all(path); }
  // Makes an ordinary file holding one newline, with its parent directories, and returns its full
  // path. No socket is ever bound, so a case that expects "" needs only that something exists at
  // the path.
  std::string make(const std::string& file) const {
    const std::filesystem::path full = path + "/" + file;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full).put('\n');
    return full.string();
  }
};

// The map is captured by value, so the pointers handed out stay good while the returned function
// lives. An absent variable gives null, which is not the same as one set to "".
host::Environment env_of(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Looks at the real machine, not at the temporary directory: what the tests may expect depends on
// it.
bool system_socket_there() {
  struct stat st{};
  return stat("/var/run/pulse/native", &st) == 0;
}

TEST(PulseAddress, MissingSocketSaysWhatIsNotThere) {
  Dir d;
  // Used in two ways: as a socket named outright, and through d.path + "/run" as a runtime path.
  // As XDG's directory the same "/run" fails, since pulse/native is looked for below it.
  const std::string present = d.make("run/native");
  d.make("xdg/pulse/native");
  const std::string absent = d.path + "/nothing/native";
  const std::string enoent = ": No such file or directory";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string config_server;
    std::string want;  // where no server listens for the whole system; where one does, the
                       // library tries it after the user's own, so nothing is missing then
  };
  // 1 + 120 + 7 = 128 characters, more than the 108 bytes a Linux socket address has for its path.
  const std::string long_path = "/" + std::string(120, 'x') + "/native";
  const std::vector<Case> cases = {
      {"named socket there", {{"PULSE_SERVER", "unix:" + present}}, "", ""},
      {"named socket not there", {{"PULSE_SERVER", "unix:" + absent}}, "",
       "no server at \"" + absent + "\"" + enoent},
      {"a bare path, blanks around it", {{"PULSE_SERVER", "  " + absent + " "}}, "",
       "no server at \"" + absent + "\"" + enoent},
      {"too long for a socket", {{"PULSE_SERVER", long_path}}, "",
       "the socket path \"" + long_path + "\" is too long"},
      {"a list: the library's reason", {{"PULSE_SERVER", absent + " tcp:localhost"}}, "", ""},
      {"a network address", {{"PULSE_SERVER", "tcp:localhost:4713"}}, "", ""},
      {"the configuration's server", {}, "unix:" + absent,
       "no server at \"" + absent + "\"" + enoent},
      {"the environment before the configuration", {{"PULSE_SERVER", "unix:" + present}},
       "unix:" + absent, ""},
      {"runtime path with its socket", {{"PULSE_RUNTIME_PATH", d.path + "/run"}}, "", ""},
      {"runtime path without one", {{"PULSE_RUNTIME_PATH", d.path + "/nothing"}}, "",
       "no server at \"" + absent + "\"" + enoent},
      {"the runtime path before XDG's",
       {{"PULSE_RUNTIME_PATH", d.path + "/nothing"}, {"XDG_RUNTIME_DIR", d.path + "/xdg"}}, "",
       "no server at \"" + absent + "\"" + enoent},
      {"XDG's runtime directory", {{"XDG_RUNTIME_DIR", d.path + "/xdg"}}, "", ""},
      {"XDG's without a socket", {{"XDG_RUNTIME_DIR", d.path + "/run"}}, "",
       "no server at \"" + d.path + "/run/pulse/native\"" + enoent},
  };
  for (const Case& c : cases) {
    ClientFiles files;
    files.server = c.config_server;
    // A server named by the environment or the configuration is the only one tried, so the
    // system's socket excuses nothing there.
    const bool named = c.env.count("PULSE_SERVER") || !c.config_server.empty();
    const std::string want = !named && system_socket_there() ? "" : c.want;
    EXPECT_EQ(host::sound::missing_socket(env_of(c.env), files), want) << c.what;
  }
}

// With no runtime directory at all the library makes one of its own in the configuration home
// and tries it, then the system's socket.
TEST(PulseAddress, NoRuntimeDirectoryLooksWhereTheLibraryWould) {
  if (system_socket_there()) GTEST_SKIP() << "a system-wide server listens here";
  Dir d;
  const std::string none =
      "no runtime directory (XDG_RUNTIME_DIR) is set, and no server at "
      "\"/var/run/pulse/native\": No such file or directory";
  EXPECT_EQ(host::sound::missing_socket(env_of({{"HOME", d.path}}), {}), none);
  d.make("home/.config/pulse/abc-runtime/other");
  // Has to come before the next make: the files add up under the same HOME, and that one turns
  // this answer into "".
  EXPECT_EQ(host::sound::missing_socket(env_of({{"HOME", d.path + "/home"}}), {}), none)
      << "a runtime directory without a socket";
  d.make("home/.config/pulse/abc-runtime/native");
  EXPECT_EQ(host::sound::missing_socket(env_of({{"HOME", d.path + "/home"}}), {}), "");
  d.make("cfg/pulse/m-runtime/native");
  // This HOME does not exist, so only XDG_CONFIG_HOME can lead to the socket.
  EXPECT_EQ(host::sound::missing_socket(
                env_of({{"HOME", d.path + "/nohome"}, {"XDG_CONFIG_HOME", d.path + "/cfg"}}), {}),
            "");
  d.make("old/.pulse/m-runtime/native");
  EXPECT_EQ(host::sound::missing_socket(env_of({{"HOME", d.path + "/old"}}), {}), "");
}

TEST(PulseAddress, NamedSinkIsTheEnvironmentsElseTheConfigurations) {
  ClientFiles files;
  files.sink = "from_config";
  EXPECT_EQ(host::sound::named_sink(env_of({{"PULSE_SINK", "from_env"}}), files), "from_env");
  EXPECT_EQ(host::sound::named_sink(env_of({}), files), "from_config");
  // A variable set to nothing counts as not set.
  EXPECT_EQ(host::sound::named_sink(env_of({{"PULSE_SINK", ""}}), files), "from_config");
  EXPECT_EQ(host::sound::named_sink(env_of({}), {}), "");
}

}  // namespace
