// ALSA with no device behind its default: one note, and the run ends as any other. In the
// sanitizer build this also proves that the library's own memory is given back before it is
// unloaded (a leak report would end the run with status 1).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "tests/support/pulse_server.h"

namespace {

// The system's own configuration, whose default is the first card: the library reads all of it
// (a small one would not show what it keeps).
TEST(SoundAlsa, NoDeviceBehindTheDefaultIsOneNoteAndACleanEnd) {
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "a sound card is here: it would play";
  const std::string config = "/usr/share/alsa/alsa.conf";
  if (!std::filesystem::exists(config)) GTEST_SKIP() << config << " missing";
  char tmpl[] = "/tmp/ztalsa.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const char* sound : {"alsa", "auto"}) {
    SCOPED_TRACE(sound);
    // No server for auto to find first: no runtime directory, and none named.
    pulsetest::Spawned c = pulsetest::spawn(
        {ZINGTAP_BINARY, "E"},
        {"ALSA_CONFIG_PATH=" + config, std::string("ZINGTAP_SOUND=") + sound,
         "PULSE_SERVER=unix:" + dir + "/no-server", "PULSE_CLIENTCONFIG=" + dir + "/none.conf",
         "HOME=" + dir},
        true, true);
    const auto [out, err, status] = pulsetest::finish(c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("zingtap: ", 0), 0u) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xF9'), 1);
  }
  std::filesystem::remove_all(dir);
}

// A configuration the library would read without end (a device) or wait on for ever (a FIFO) is
// refused before the library is loaded: a note naming it, and no call left running. Read, /dev/zero
// had the call's thread take 110 MB a second and a whole core for the rest of the run.
TEST(SoundAlsa, AConfigurationThatNeverEndsIsRefusedBeforeTheLibraryReadsIt) {
  char tmpl[] = "/tmp/ztalsa.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* sound;
    std::string var, value, says;
  } cases[] = {
      {"alsa", "ALSA_CONFIG_PATH", "/dev/zero", "ALSA_CONFIG_PATH=\"/dev/zero\" is not a regular file"},
      {"auto", "ALSA_CONFIG_PATH", "/dev/zero", "ALSA_CONFIG_PATH=\"/dev/zero\" is not a regular file"},
      {"alsa", "ALSA_CONFIG_PATH", dir + "/fifo",
       "ALSA_CONFIG_PATH=\"" + dir + "/fifo\" is not a regular file"},
      {"alsa", "PULSE_CLIENTCONFIG", "/dev/zero",
       "PULSE_CLIENTCONFIG=\"/dev/zero\" is not a regular file (ALSA's PulseAudio plugin would "
       "read it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound + (" " + c.var + "=" + c.value));
    std::map<std::string, std::string> vars = {{"ZINGTAP_SOUND", c.sound},
                                               {"PULSE_SERVER", "unix:" + dir + "/no-server"},
                                               {"PULSE_CLIENTCONFIG", dir + "/none.conf"},
                                               {"HOME", dir},
                                               {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf"}};
    vars[c.var] = c.value;
    std::vector<std::string> env;
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    pulsetest::Spawned p = pulsetest::spawn({ZINGTAP_BINARY, "E"}, env, true, true);
    std::string err;
    std::thread err_reader([&] { err = pulsetest::read_all(p.err); });
    pulsetest::read_all(p.out);
    err_reader.join();
    rusage usage{};
    const int status = pulsetest::wait_for(p.pid, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    EXPECT_EQ(err, "zingtap: cannot play through ALSA: " + c.says +
                       "; sending without sound. Choose one with ZINGTAP_SOUND=pulse, "
                       "speaker, wav:FILE or none.\n");
    // The whole run, library unloaded, in well under what the runaway read took in a second.
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
