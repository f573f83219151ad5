// ALSA with no device behind its default: one note, and the run ends as any other. In the
// sanitizer build this also proves that the library's own memory is given back before it is
// unloaded (a leak report would end the run with status 1).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
