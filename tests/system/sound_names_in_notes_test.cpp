// Every setting that names something (a file, a device, a server, a sink) given a name that would
// retitle the window and clear the screen: the built program's note names it, with every control
// in it shown as '?', in a UTF-8 locale and in a single-byte one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"

namespace {

namespace fs = std::filesystem;

// An OSC that retitles the window, BEL, an erase, the C1 CSI as UTF-8 and as one byte, a letter.
const std::string kEvil = "\x1b]2;PWNED\x07\x1b[2J\xc2\x9b\x9b\xc3\xa9";
struct Locale {
  const char* name;
  std::string shown;  // kEvil as the note shows it there
};
const Locale kLocales[] = {
    {"C.UTF-8", "?]2;PWNED??[2J??\xc3\xa9"},
    {"C", "?]2;PWNED??[2J\xc2??\xc3\xa9"},
};

// Variables for one run: a value, or nullptr to leave it out.
using Env = std::map<std::string, const char*>;

struct Outcome {
  int status = 0;
  std::string out, err;
};

Outcome run_with(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  pulsetest::Spawned c = pulsetest::spawn({ZINGTAP_BINARY, "E"}, env, true, true, true);
  Outcome o;
  std::thread err_reader([&] { o.err = pulsetest::read_all(c.err); });
  o.out = pulsetest::read_all(c.out);
  err_reader.join();
  o.status = pulsetest::wait_for(c.pid);
  return o;
}

// No C0 control but the line's end, no DEL, and no byte a terminal could take for a C1 control
// (none of the note's own text is outside ASCII, so every such byte would be the name's).
std::string first_control(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
      return "byte " + std::to_string(c) + " at " + std::to_string(i);
  }
  return {};
}

class NamesInNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ztnames.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    evil_ = dir_ + "/" + kEvil;
    // Nothing here may start a sound server.
    std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void fifo(const std::string& path) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }

  // Runs the program with the base environment changed by env, in each locale, and expects one
  // note that says `says`, with "@" standing for evil_ as shown and "%" for kEvil as shown, and
  // not a control in it.
  void expect_note(const Env& env, const std::string& says) const {
    for (const Locale& l : kLocales) {
      SCOPED_TRACE(l.name);
      std::map<std::string, std::string> vars = {
          {"PATH", "/usr/bin:/bin"}, {"LC_ALL", l.name}, {"HOME", dir_ + "/home"},
          {"XDG_RUNTIME_DIR", dir_ + "/run"}, {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
          {"ALSA_CONFIG_PATH", dir_ + "/asound.conf"}};
      for (const auto& [k, v] : env) {
        if (v) vars[k] = v;
        else vars.erase(k);
      }
      const Outcome o = run_with(vars);
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
      std::string expected;
      for (const char c : says)
        expected += c == '@' ? dir_ + "/" + l.shown : c == '%' ? l.shown : std::string(1, c);
      EXPECT_NE(o.err.find(expected), std::string::npos) << expected << "\nis not in\n" << o.err;
      EXPECT_EQ(first_control(o.err), "") << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }

  std::string dir_, evil_;
};

TEST_F(NamesInNotes, TheSoundSetting) {
  {
    SCOPED_TRACE("not a setting");
    expect_note({{"ZINGTAP_SOUND", kEvil.c_str()}}, "ZINGTAP_SOUND=\"%\" is not a sound setting");
  }
  const std::string speaker = "speaker:" + evil_;
  {
    SCOPED_TRACE("speaker: no such directory");  // a file would be made, to take the tones
    const std::string under = speaker + "/x";
    expect_note({{"ZINGTAP_SOUND", under.c_str()}}, "cannot open @/x: No such file or directory");
  }
  fs::create_symlink("/dev/null", evil_);
  {
    SCOPED_TRACE("speaker: a device that takes no tones");
    expect_note({{"ZINGTAP_SOUND", speaker.c_str()}}, "@ is not a PC speaker (it takes no tones)");
  }
  fs::remove(evil_);
  fifo(evil_);
  {
    SCOPED_TRACE("speaker: a FIFO nobody reads");
    expect_note({{"ZINGTAP_SOUND", speaker.c_str()}}, "nobody is reading @");
  }
  fs::remove(evil_);
  const std::string wav = "wav:" + evil_ + "/x.wav";
  {
    SCOPED_TRACE("wav: no such directory");
    expect_note({{"ZINGTAP_SOUND", wav.c_str()}}, "cannot write @/x.wav: No such file");
  }
}

TEST_F(NamesInNotes, WhereTheSoundServerIsLookedFor) {
  const std::string server = "unix:" + evil_;
  const std::string long_server = evil_ + std::string(120, 'x');
  const std::string runtime = evil_;
  struct Case {
    const char* what;
    Env env;
    std::string says;
  } cases[] = {
      {"PULSE_SERVER", {{"PULSE_SERVER", server.c_str()}}, "no server at \"@\": No such file"},
      {"PULSE_SERVER too long", {{"PULSE_SERVER", long_server.c_str()}},
       "the socket path \"@" + std::string(120, 'x') + "\" is too long"},
      {"PULSE_RUNTIME_PATH", {{"PULSE_RUNTIME_PATH", runtime.c_str()}},
       "no server at \"@/native\""},
      {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", runtime.c_str()}},
       "no server at \"@/pulse/native\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = c.env;
    env["ZINGTAP_SOUND"] = "pulse";
    expect_note(env, "cannot play through PulseAudio: " + c.says);
  }
}

// Files the client library would read: each made a FIFO, which it would wait on for ever.
TEST_F(NamesInNotes, TheSoundServersFiles) {
  const std::string runtime = dir_ + "/run";
  struct Case {
    const char* what;
    std::string var, fifo;  // the variable set to evil_, and the FIFO under it
    std::string says;
    bool own_config = true;  // false: PULSE_CLIENTCONFIG unset, so that the config is looked for
  } cases[] = {
      {"PULSE_CLIENTCONFIG", "PULSE_CLIENTCONFIG", "", "PULSE_CLIENTCONFIG=\"@\" is not a regular file"},
      {"PULSE_CONFIG_PATH", "PULSE_CONFIG_PATH", "/client.conf",
       "the client configuration \"@/client.conf\" is not a regular file", false},
      {"HOME's client.conf", "HOME", "/.pulse/client.conf",
       "the client configuration \"@/.pulse/client.conf\" is not a regular file", false},
      {"PULSE_COOKIE", "PULSE_COOKIE", "", "PULSE_COOKIE=\"@\" is not a regular file"},
      {"XDG_CONFIG_HOME's cookie", "XDG_CONFIG_HOME", "/pulse/cookie",
       "the cookie \"@/pulse/cookie\" is not a regular file"},
      {"HOME's cookie", "HOME", "/.pulse-cookie", "the cookie \"@/.pulse-cookie\" is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fifo(evil_ + c.fifo);
    Env env = {{"ZINGTAP_SOUND", "pulse"}, {c.var, evil_.c_str()}};
    if (!c.own_config && c.var != "PULSE_CLIENTCONFIG") env["PULSE_CLIENTCONFIG"] = nullptr;
    if (c.var != "PULSE_SERVER") env["PULSE_RUNTIME_PATH"] = runtime.c_str();
    expect_note(env, "cannot play through PulseAudio: " + c.says);
    fs::remove_all(evil_);
  }
}

// Files ALSA's library would read, each made a FIFO.
TEST_F(NamesInNotes, TheSoundLibrarysFiles) {
  struct Case {
    const char* what;
    std::string var, fifo;  // the variable set to evil_, and the FIFO under it
    std::string says;
  } cases[] = {
      {"ALSA_CONFIG_PATH", "ALSA_CONFIG_PATH", "", "ALSA_CONFIG_PATH=\"@\" is not a regular file"},
      {"ALSA_CONFIG_DIR", "ALSA_CONFIG_DIR", "/alsa.conf",
       "the ALSA configuration \"@/alsa.conf\" is not a regular file"},
      {"HOME's .asoundrc", "HOME", "/.asoundrc",
       "the ALSA configuration \"@/.asoundrc\" is not a regular file"},
      {"XDG_CONFIG_HOME's asoundrc", "XDG_CONFIG_HOME", "/alsa/asoundrc",
       "the ALSA configuration \"@/alsa/asoundrc\" is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fifo(evil_ + c.fifo);
    Env env = {{"ZINGTAP_SOUND", "alsa"}, {c.var, evil_.c_str()}};
    if (c.var != "ALSA_CONFIG_PATH") env["ALSA_CONFIG_PATH"] = nullptr;
    expect_note(env, "cannot play through ALSA: " + c.says);
    fs::remove_all(evil_);
  }
}

// A sink named that the server does not have, through our client and through the server's own
// library (two servers named are left to it).
TEST_F(NamesInNotes, TheSinkNamed) {
  const std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  const std::string why = server.start();
  ASSERT_EQ(why, "") << why;
  const std::string socket = "unix:" + server.dir() + "/native";
  const std::string two = socket + " " + socket;
  const std::string config = server.dir() + "/client.conf";
  for (const std::string& named : {socket, two}) {
    SCOPED_TRACE(named);
    expect_note({{"ZINGTAP_SOUND", "pulse"}, {"PULSE_SERVER", named.c_str()},
                 {"PULSE_CLIENTCONFIG", config.c_str()}, {"PULSE_SINK", kEvil.c_str()}},
                "cannot play through PulseAudio: no sink named \"%\"");
  }
}

}  // namespace
