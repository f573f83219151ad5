// Where the PulseAudio client looks for its server, sink and cookie, over a fake environment and
// real files in a temporary directory, so that the machine's own configuration never counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/pulse/pulse_address.h"

namespace {

using host::sound::find_pulse_address;
using host::sound::PulseAddress;
namespace fs = std::filesystem;

// Every case gets a fresh directory of its own; "@" in names and contents stands for it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zingtap-pulse-address-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

  std::string expand(const std::string& s) const {
    std::string out;
    for (char c : s) out += c == '@' ? path_ : std::string(1, c);
    return out;
  }
  // Content kFifo makes a FIFO that nobody writes.
  void write(const std::string& name, const std::string& content) const {
    const fs::path p = expand(name);
    fs::create_directories(p.parent_path());
    if (content == kFifo) mkfifo(p.c_str(), 0600);
    else std::ofstream(p) << expand(content);
  }
  static constexpr const char* kFifo = "<fifo>";

 private:
  std::string path_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Case {
  Case(const char* n, Pairs e, Pairs f, std::string so, std::string si = "", std::string co = "",
       bool d = false)
      : name(n), env(std::move(e)), files(std::move(f)), socket(std::move(so)),
        sink(std::move(si)), cookie(std::move(co)), declined(d) {}
  const char* name;
  Pairs env;    // HOME=@/home is always there unless the case sets it
  Pairs files;  // name (with @), content
  std::string socket;  // expected, with @; ignored when declined
  std::string sink;
  std::string cookie;
  bool declined;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

PulseAddress find_in(const TempDir& dir, const Pairs& env_pairs, const Pairs& files) {
  std::map<std::string, std::string> env{{"HOME", dir.expand("@/home")}};
  for (const auto& [k, v] : env_pairs) env[k] = dir.expand(v);
  for (const auto& [name, content] : files) dir.write(name, content);
  return find_pulse_address([&env](const char* n) -> const char* {
    const auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

class PulseAddressCase : public ::testing::TestWithParam<Case> {};

TEST_P(PulseAddressCase, Finds) {
  const Case& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const PulseAddress a = find_in(dir, c.env, c.files);
  if (c.declined) {
    EXPECT_FALSE(a.declined.empty());
    return;
  }
  EXPECT_EQ(a.declined, "");
  EXPECT_EQ(a.socket_path, dir.expand(c.socket));
  EXPECT_EQ(a.sink, c.sink);
  EXPECT_EQ(a.cookie_path, dir.expand(c.cookie));
}

// A client configuration that names nothing, so that the machine's own is never read.
const std::pair<std::string, std::string> kNoConfig{"PULSE_CLIENTCONFIG", "@/empty.conf"};
const std::pair<std::string, std::string> kEmptyConfigFile{"@/empty.conf", ""};
const std::pair<std::string, std::string> kXdg{"XDG_RUNTIME_DIR", "@/xdg"};

INSTANTIATE_TEST_SUITE_P(
    SocketPath, PulseAddressCase,
    ::testing::Values(
        Case{"ServerWithUnixPrefix", {kNoConfig, kXdg, {"PULSE_SERVER", "unix:@/s/native"}},
             {kEmptyConfigFile}, "@/s/native"},
        Case{"ServerAsPlainPath", {kNoConfig, {"PULSE_SERVER", "@/s/native"}}, {kEmptyConfigFile},
             "@/s/native"},
        Case{"ServerWithSpaceAround", {kNoConfig, {"PULSE_SERVER", "  unix:@/s  "}},
             {kEmptyConfigFile}, "@/s"},
        Case{"RuntimePathBeforeXdg", {kNoConfig, kXdg, {"PULSE_RUNTIME_PATH", "@/rt"}},
             {kEmptyConfigFile}, "@/rt/native"},
        Case{"XdgRuntimeDir", {kNoConfig, kXdg}, {kEmptyConfigFile}, "@/xdg/pulse/native"},
        Case{"EmptyRuntimePathIsUnset", {kNoConfig, kXdg, {"PULSE_RUNTIME_PATH", ""}},
             {kEmptyConfigFile}, "@/xdg/pulse/native"},
        Case{"DefaultServerFromConfig", {kNoConfig, kXdg},
             {{"@/empty.conf", "default-server = unix:@/conf/native\n"}}, "@/conf/native"},
        Case{"EnvironmentServerOverConfig", {kNoConfig, {"PULSE_SERVER", "@/env"}},
             {{"@/empty.conf", "default-server = unix:@/conf\n"}}, "@/env"},
        Case{"DefaultServerFromDotD", {kNoConfig, kXdg},
             {kEmptyConfigFile, {"@/empty.conf.d/50-server.conf", "default-server=@/d\n"}}, "@/d"},
        Case{"DotDAfterTheFileInNameOrder", {kNoConfig},
             {{"@/empty.conf", "default-server = @/main\n"},
              {"@/empty.conf.d/20-b.conf", "default-server = @/b\n"},
              {"@/empty.conf.d/10-a.conf", "default-server = @/a\n"},
              {"@/empty.conf.d/90-z.conf.disabled", "default-server = @/disabled\n"},
              {"@/empty.conf.d/README", "default-server = @/readme\n"}},
             "@/b"},
        Case{"CommentsAndSectionsAreSkipped", {kNoConfig, kXdg},
             {{"@/empty.conf", "[General]\n# default-server = @/hash\n"
                               "; default-server = @/semicolon\n"
                               "default-server = @/real ; a note\n"}},
             "@/real"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Declines, PulseAddressCase,
    ::testing::Values(
        Case{"NoRuntimeDirectory", {kNoConfig}, {kEmptyConfigFile}, "", "", "", true},
        Case{"ListOfServers", {kNoConfig, kXdg, {"PULSE_SERVER", "unix:@/a unix:@/b"}},
             {kEmptyConfigFile}, "", "", "", true},
        Case{"ListWithTab", {kNoConfig, kXdg, {"PULSE_SERVER", "@/a\t@/b"}}, {kEmptyConfigFile},
             "", "", "", true},
        Case{"TcpServer", {kNoConfig, kXdg, {"PULSE_SERVER", "tcp:127.0.0.1:4713"}},
             {kEmptyConfigFile}, "", "", "", true},
        Case{"HostName", {kNoConfig, kXdg, {"PULSE_SERVER", "localhost"}}, {kEmptyConfigFile}, "",
             "", "", true},
        Case{"MachineQualifiedServer", {kNoConfig, kXdg, {"PULSE_SERVER", "{abc}unix:@/s"}},
             {kEmptyConfigFile}, "", "", "", true},
        Case{"RelativeUnixPath", {kNoConfig, kXdg, {"PULSE_SERVER", "unix:native"}},
             {kEmptyConfigFile}, "", "", "", true},
        Case{"EmptyUnixPath", {kNoConfig, kXdg, {"PULSE_SERVER", "unix:"}}, {kEmptyConfigFile},
             "", "", "", true},
        Case{"NetworkServerInConfig", {kNoConfig, kXdg},
             {{"@/empty.conf", "default-server = tcp:host\n"}}, "", "", "", true},
        Case{"ListInDotD", {kNoConfig, kXdg},
             {kEmptyConfigFile, {"@/empty.conf.d/a.conf", "default-server = @/a @/b\n"}}, "", "",
             "", true},
        Case{"IncludeInConfig", {kNoConfig, kXdg},
             {{"@/empty.conf", ".include @/other.conf\n"},
              {"@/other.conf", "default-server = @/other\n"}},
             "", "", "", true},
        Case{"IncludeInDotD", {kNoConfig, kXdg},
             {kEmptyConfigFile, {"@/empty.conf.d/a.conf", ".include @/other.conf\n"}}, "", "", "",
             true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ConfigAndSink, PulseAddressCase,
    ::testing::Values(
        Case{"DefaultSinkFromConfig", {kNoConfig, kXdg},
             {{"@/empty.conf", "default-sink = from_file\n"}}, "@/xdg/pulse/native", "from_file"},
        Case{"DefaultSinkFromDotDOverTheFile", {kNoConfig, kXdg},
             {{"@/empty.conf", "default-sink = from_file\n"},
              {"@/empty.conf.d/a.conf", "default-sink=from_d\n"}},
             "@/xdg/pulse/native", "from_d"},
        Case{"PulseSinkOverDefaultSink", {kNoConfig, kXdg, {"PULSE_SINK", "from_env"}},
             {{"@/empty.conf", "default-sink = from_file\n"},
              {"@/empty.conf.d/a.conf", "default-sink = from_d\n"}},
             "@/xdg/pulse/native", "from_env"},
        Case{"NamedConfigOverConfigPathAndHome",
             {kNoConfig, kXdg, {"PULSE_CONFIG_PATH", "@/cfg"}},
             {{"@/empty.conf", "default-sink = named\n"},
              {"@/cfg/client.conf", "default-sink = config_path\n"},
              {"@/home/.pulse/client.conf", "default-sink = dot_pulse\n"}},
             "@/xdg/pulse/native", "named"},
        Case{"ConfigPathOverHome", {kXdg, {"PULSE_CONFIG_PATH", "@/cfg"}},
             {{"@/cfg/client.conf", "default-sink = config_path\n"},
              {"@/home/.pulse/client.conf", "default-sink = dot_pulse\n"}},
             "@/xdg/pulse/native", "config_path"},
        Case{"ConfigPathDotD", {kXdg, {"PULSE_CONFIG_PATH", "@/cfg"}},
             {{"@/cfg/client.conf", ""}, {"@/cfg/client.conf.d/x.conf", "default-sink = cfg_d\n"}},
             "@/xdg/pulse/native", "cfg_d"},
        Case{"DotPulseOverDotConfig", {kXdg},
             {{"@/home/.pulse/client.conf", "default-sink = dot_pulse\n"},
              {"@/home/.config/pulse/client.conf", "default-sink = dot_config\n"}},
             "@/xdg/pulse/native", "dot_pulse"},
        Case{"DotConfigWhenNoDotPulse", {kXdg},
             {{"@/home/.config/pulse/client.conf", "default-sink = dot_config\n"},
              {"@/home/.config/pulse/client.conf.d/a.conf", "default-server = @/home_d\n"}},
             "@/home_d", "dot_config"},
        // The server's own library reads nothing, not even the .d directory, when the file
        // named cannot be opened.
        Case{"MissingNamedConfigReadsNoDotD", {{"PULSE_CLIENTCONFIG", "@/missing.conf"}, kXdg},
             {{"@/missing.conf.d/a.conf", "default-sink = from_d\n"}}, "@/xdg/pulse/native", ""}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cookie, PulseAddressCase,
    ::testing::Values(
        Case{"PulseCookieFirst", {kNoConfig, kXdg, {"PULSE_COOKIE", "@/env-cookie"}},
             {{"@/empty.conf", "cookie-file = @/conf-cookie\n"},
              {"@/env-cookie", "e"},
              {"@/conf-cookie", "c"},
              {"@/home/.config/pulse/cookie", "h"},
              {"@/home/.pulse-cookie", "p"}},
             "@/xdg/pulse/native", "", "@/env-cookie"},
        Case{"MissingPulseCookieFallsToCookieFile",
             {kNoConfig, kXdg, {"PULSE_COOKIE", "@/missing"}},
             {{"@/empty.conf", "cookie-file = @/conf-cookie\n"},
              {"@/conf-cookie", "c"},
              {"@/home/.config/pulse/cookie", "h"}},
             "@/xdg/pulse/native", "", "@/conf-cookie"},
        Case{"CookieFileFromDotD", {kNoConfig, kXdg},
             {kEmptyConfigFile,
              {"@/empty.conf.d/a.conf", "cookie-file = @/d-cookie\n"},
              {"@/d-cookie", "d"},
              {"@/home/.config/pulse/cookie", "h"}},
             "@/xdg/pulse/native", "", "@/d-cookie"},
        Case{"MissingCookieFileFallsToConfigHome", {kNoConfig, kXdg},
             {{"@/empty.conf", "cookie-file = @/missing\n"},
              {"@/home/.config/pulse/cookie", "h"},
              {"@/home/.pulse-cookie", "p"}},
             "@/xdg/pulse/native", "", "@/home/.config/pulse/cookie"},
        Case{"XdgConfigHome", {kNoConfig, kXdg, {"XDG_CONFIG_HOME", "@/xdgconf"}},
             {kEmptyConfigFile,
              {"@/xdgconf/pulse/cookie", "x"},
              {"@/home/.config/pulse/cookie", "h"}},
             "@/xdg/pulse/native", "", "@/xdgconf/pulse/cookie"},
        Case{"EmptyXdgConfigHomeIsUnset", {kNoConfig, kXdg, {"XDG_CONFIG_HOME", ""}},
             {kEmptyConfigFile, {"@/home/.config/pulse/cookie", "h"}}, "@/xdg/pulse/native", "",
             "@/home/.config/pulse/cookie"},
        Case{"HomePulseCookieLast", {kNoConfig, kXdg},
             {kEmptyConfigFile, {"@/home/.pulse-cookie", "p"}}, "@/xdg/pulse/native", "",
             "@/home/.pulse-cookie"},
        Case{"NoCookie", {kNoConfig, kXdg}, {kEmptyConfigFile}, "@/xdg/pulse/native", "", ""},
        // PULSE_CONFIG_PATH moves where client.conf is looked for, not the cookie: the server
        // makes its cookie in the user's configuration home.
        Case{"ConfigPathDoesNotMoveTheCookie", {kXdg, {"PULSE_CONFIG_PATH", "@/cfg"}},
             {{"@/cfg/client.conf", ""}, {"@/home/.config/pulse/cookie", "h"}},
             "@/xdg/pulse/native", "", "@/home/.config/pulse/cookie"},
        // A relative cookie-file is taken from the configuration home, as the server's own
        // library takes it, whatever the working directory.
        Case{"RelativeCookieFileIsInConfigHome", {kNoConfig, kXdg},
             {{"@/empty.conf", "cookie-file = my-cookie\n"},
              {"@/home/.config/pulse/my-cookie", "m"},
              {"@/home/.pulse-cookie", "p"}},
             "@/xdg/pulse/native", "", "@/home/.config/pulse/my-cookie"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct Refusal {
  const char* name;
  Pairs env;
  Pairs files;
  std::string refused;  // with @
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PulseAddressRefusal : public ::testing::TestWithParam<Refusal> {};

// Named files that are no regular files are never opened, and nothing is tried.
TEST_P(PulseAddressRefusal, NamesTheFile) {
  const Refusal& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const PulseAddress a = find_in(dir, c.env, c.files);
  EXPECT_EQ(a.refused, dir.expand(c.refused));
}

const char* const kFifo = TempDir::kFifo;

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseAddressRefusal,
    ::testing::Values(
        Refusal{"ClientConfigFifo", {{"PULSE_CLIENTCONFIG", "@/fifo"}, kXdg}, {{"@/fifo", kFifo}},
                "PULSE_CLIENTCONFIG=\"@/fifo\" is not a regular file"},
        // Read, it would never end.
        Refusal{"ClientConfigDevZero", {{"PULSE_CLIENTCONFIG", "/dev/zero"}, kXdg}, {},
                "PULSE_CLIENTCONFIG=\"/dev/zero\" is not a regular file"},
        Refusal{"ClientConfigInHomeIsAFifo", {kXdg}, {{"@/home/.pulse/client.conf", kFifo}},
                "the client configuration \"@/home/.pulse/client.conf\" is not a regular file"},
        Refusal{"DotDPartIsAFifo", {kNoConfig, kXdg},
                {kEmptyConfigFile, {"@/empty.conf.d/a.conf", kFifo}},
                "the client configuration \"@/empty.conf.d/a.conf\" is not a regular file"},
        Refusal{"PulseCookieFifo", {kNoConfig, kXdg, {"PULSE_COOKIE", "@/fifo"}},
                {kEmptyConfigFile, {"@/fifo", kFifo}},
                "PULSE_COOKIE=\"@/fifo\" is not a regular file"},
        Refusal{"CookieFileFifo", {kNoConfig, kXdg},
                {{"@/empty.conf", "cookie-file = @/fifo\n"}, {"@/fifo", kFifo}},
                "the cookie \"@/fifo\" is not a regular file"},
        Refusal{"CookieDevice", {kNoConfig, kXdg, {"PULSE_COOKIE", "/dev/zero"}},
                {kEmptyConfigFile}, "PULSE_COOKIE=\"/dev/zero\" is not a regular file"},
        // A control byte in a name does not reach the terminal.
        Refusal{"ControlBytesShownSafely", {{"PULSE_CLIENTCONFIG", "@/\x1b[2Jx"}, kXdg},
                {{"@/\x1b[2Jx", kFifo}}, "PULSE_CLIENTCONFIG=\"@/?[2Jx\" is not a regular file"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A client configuration longer than any real one is left to the server's library, which reads
// it line by line; one just as long is read here.
TEST(PulseAddress, LongClientConfigIsDeclinedNotRead) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string line = "default-sink = long\n";
  std::string at_limit = std::string(host::sound::kLongestClientConfig - line.size(), '#');
  at_limit[at_limit.size() - 1] = '\n';
  at_limit += line;
  PulseAddress a = find_in(dir, {kNoConfig, kXdg}, {{"@/empty.conf", at_limit}});
  EXPECT_EQ(a.declined, "");
  EXPECT_EQ(a.sink, "long");
  a = find_in(dir, {kNoConfig, kXdg}, {{"@/empty.conf", at_limit + "#"}});
  EXPECT_EQ(a.declined, "the client configuration is longer than is read here");
}

// With the server named in the environment, an included file may still name the sink or the
// cookie: it must be followed, or the address declined, never silently ignored.
TEST(PulseAddress, IncludeIsNotIgnoredWhenTheServerIsNamed) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const PulseAddress a =
      find_in(dir, {kNoConfig, {"PULSE_SERVER", "unix:@/s"}},
              {{"@/empty.conf", ".include @/other.conf\n"},
               {"@/other.conf", "default-sink = included_sink\n"}});
  EXPECT_TRUE(!a.declined.empty() || a.sink == "included_sink")
      << "sink '" << a.sink << "', declined '" << a.declined << "'";
}

}  // namespace
