// Which configuration files ALSA's library would read are refused before it is loaded, over a
// fake environment and real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/alsa/alsa_config.h"

namespace {

namespace fs = std::filesystem;
using host::sound::kLargestAlsaConfig;
using host::sound::refused_alsa_config;

constexpr const char* kFifo = "<fifo>";
constexpr const char* kAtLimit = "<at limit>";
constexpr const char* kOverLimit = "<over limit>";

// One run of the check. An empty refused means that nothing may be refused; otherwise it is the
// full message, compared character for character.
struct Case {
  const char* what;
  std::map<std::string, std::string> env;    // "@" stands for the directory
  std::map<std::string, std::string> files;  // name under it, and content or one of the above
  std::string refused;                       // "@" as in env
};

// Gives each test its own directory, which stands in for the user's home and for wherever the
// configuration files live.
class AlsaConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zingtap-alsa-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces each "@", not just the first: "@/a.conf:@/fifo" becomes two paths under dir_. The
  // one-character string gives both branches of the conditional the same type.
  std::string at(const std::string& s) const {
    std::string out;
    for (const char c : s) out += c == '@' ? dir_ : std::string(1, c);
    return out;
  }

  // Builds the case's files on disk and its environment in a map, then returns the check's message
  // with real paths in it, which is why the caller passes the expected text through at() too.
  std::string refused_for(const Case& c) const {
    // Cases share one directory, so a FIFO left as .asoundrc by one case would change the result
    // of the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, content] : c.files) {
      const fs::path p = dir_ + "/" + name;
      // Names may hold subdirectories, as "xdg/alsa/asoundrc/x.conf" does.
      fs::create_directories(p.parent_path());
      if (content == kFifo) {
        // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
        // test.
        EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
      } else if (content == kAtLimit || content == kOverLimit) {
        // resize_file needs an existing file. The bool then adds 0 or 1, giving a file of exactly
        // the limit or one byte more.
        std::ofstream(p).close();
        fs::resize_file(p, kLargestAlsaConfig + (content == kOverLimit));
      } else {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the check runs.
        std::ofstream(p) << content;
      }
    }
    // The machine's own PulseAudio client configuration never counts here.
    std::map<std::string, std::string> env = {{"HOME", "@"},
                                              {"PULSE_CLIENTCONFIG", "@/client.conf"},
                                              {"PULSE_RUNTIME_PATH", "@/run"}};
    // The case's values replace the defaults above. "@" is expanded only after this merge, so both
    // kinds get real paths.
    for (const auto& [k, v] : c.env) env[k] = v;
    for (auto& [k, v] : env) v = at(v);
    // The check asks this lookup for its variables. A name missing from the map reads as unset,
    // and the returned pointers stay good because env outlives the call and no longer changes.
    return refused_alsa_config([&env](const char* n) -> const char* {
      const auto it = env.find(n);
      return it == env.end() || it->second == "<unset>" ? nullptr : it->second.c_str();
    });
  }

  std::string dir_;
};

// The expected wording depends on how the file was reached: a variable holding one plain path is
// quoted as NAME="path", a file found through a list, "~" or a directory is named with "in
// ALSA_CONFIG_PATH", and a default file is named alone.
TEST_F(AlsaConfig, AFileThatIsNoRegularFileOrTooLongIsRefusedNamingIt) {
  const std::string kNotRegular = " is not a regular file";
  const Case cases[] = {
      {"device", {{"ALSA_CONFIG_PATH", "/dev/zero"}}, {},
       "ALSA_CONFIG_PATH=\"/dev/zero\"" + kNotRegular},
      {"FIFO", {{"ALSA_CONFIG_PATH", "@/fifo"}}, {{"fifo", kFifo}},
       "ALSA_CONFIG_PATH=\"@/fifo\"" + kNotRegular},
      {"second of a list by colon", {{"ALSA_CONFIG_PATH", "@/a.conf:@/fifo"}},
       {{"a.conf", ""}, {"fifo", kFifo}},
       "the ALSA configuration \"@/fifo\" in ALSA_CONFIG_PATH" + kNotRegular},
      {"second of a list by space", {{"ALSA_CONFIG_PATH", "@/a.conf @/fifo"}},
       {{"a.conf", ""}, {"fifo", kFifo}},
       "the ALSA configuration \"@/fifo\" in ALSA_CONFIG_PATH" + kNotRegular},
      {"~ is HOME", {{"ALSA_CONFIG_PATH", "~/fifo"}}, {{"fifo", kFifo}},
       "the ALSA configuration \"@/fifo\" in ALSA_CONFIG_PATH" + kNotRegular},
      {"names not there are the library's", {{"ALSA_CONFIG_PATH", "@/none:@/a.conf"}},
       {{"a.conf", ""}}, ""},
      {"at the limit", {{"ALSA_CONFIG_PATH", "@/big.conf"}}, {{"big.conf", kAtLimit}}, ""},
      {"past the limit", {{"ALSA_CONFIG_PATH", "@/big.conf"}}, {{"big.conf", kOverLimit}},
       "ALSA_CONFIG_PATH=\"@/big.conf\" is over 1 MiB"},
      // A directory's *.conf files are read in turn; nothing else in it.
      {"directory", {{"ALSA_CONFIG_PATH", "@/d"}}, {{"d/a.conf", ""}, {"d/b.conf", kFifo}},
       "the ALSA configuration \"@/d/b.conf\" in ALSA_CONFIG_PATH" + kNotRegular},
      {"directory's other files", {{"ALSA_CONFIG_PATH", "@/d"}}, {{"d/b.conf~", kFifo}}, ""},
      // Unset, the library's own file, and those it loads of the user's.
      {"ALSA_CONFIG_DIR", {{"ALSA_CONFIG_DIR", "@/top"}}, {{"top/alsa.conf", kFifo}},
       "the ALSA configuration \"@/top/alsa.conf\"" + kNotRegular},
      {"~/.asoundrc", {{"ALSA_CONFIG_DIR", "@/top"}}, {{"top/alsa.conf", ""}, {".asoundrc", kFifo}},
       "the ALSA configuration \"@/.asoundrc\"" + kNotRegular},
      {"~/.config/alsa/asoundrc", {{"ALSA_CONFIG_DIR", "@/top"}},
       {{"top/alsa.conf", ""}, {".config/alsa/asoundrc", kOverLimit}},
       "the ALSA configuration \"@/.config/alsa/asoundrc\" is over 1 MiB"},
      {"XDG_CONFIG_HOME", {{"ALSA_CONFIG_DIR", "@/top"}, {"XDG_CONFIG_HOME", "@/xdg"}},
       {{"top/alsa.conf", ""}, {"xdg/alsa/asoundrc/x.conf", kFifo}},
       "the ALSA configuration \"@/xdg/alsa/asoundrc/x.conf\"" + kNotRegular},
      // Named, the list is all the library reads of them.
      {"~/.asoundrc when named", {{"ALSA_CONFIG_PATH", "@/a.conf"}},
       {{"a.conf", ""}, {".asoundrc", kFifo}}, ""},
      {"all fine", {{"ALSA_CONFIG_DIR", "@/top"}},
       {{"top/alsa.conf", ""}, {".asoundrc", "pcm.!default null\n"}}, ""},
      // What the PulseAudio plugin behind the default device would read.
      {"PulseAudio's client configuration", {{"ALSA_CONFIG_PATH", "@/a.conf"}},
       {{"a.conf", ""}, {"client.conf", kFifo}},
       "PULSE_CLIENTCONFIG=\"@/client.conf\"" + kNotRegular +
           " (ALSA's PulseAudio plugin would read it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A mismatch does not stop the loop, so the remaining cases still run, and the trace tells
    // which one failed.
    EXPECT_EQ(refused_for(c), at(c.refused));
  }
}

}  // namespace
