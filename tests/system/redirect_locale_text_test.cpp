// ZINGTAP_TEXT=locale: redirected output in the locale's characters with LF line ends, the same
// text as the exact bytes otherwise, errors and all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pulse_server.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program (or another binary) with only the environment given, besides a PATH and a sound
// that takes no real time (rendered into /dev/null); standard output and error read from pipes.
Outcome run(const std::vector<std::string>& args, std::vector<std::string> env,
            const char* binary = ZINGTAP_BINARY) {
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("ZINGTAP_SOUND=wav:/dev/null");
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  pulsetest::Spawned s = pulsetest::spawn(argv, env, true, true, true);
  Outcome o;
  o.out = pulsetest::read_all(s.out);
  o.err = pulsetest::read_all(s.err);
  o.status = pulsetest::wait_for(s.pid);
  return o;
}

bool exited_with_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

TEST(LocaleText, TheEchoInTheLocalesCharactersWithLfLineEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string message, out;
  } cases[] = {
      {"UTF-8", {"LANG=C.UTF-8", "ZINGTAP_TEXT=locale"}, "SOS",
       "\n\u2219\u2219\u2219 --- \u2219\u2219\u2219 \n"},
      {"ASCII: the dot as the terminal would show it", {"LANG=C", "ZINGTAP_TEXT=locale"}, "SOS",
       "\n... --- ... \n"},
      {"cp437: the exact bytes, as when unset", {"LANG=C.UTF-8", "ZINGTAP_TEXT=cp437"}, "SOS",
       "\r\n\xF9\xF9\xF9 --- \xF9\xF9\xF9 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run({c.message}, c.env);
    EXPECT_TRUE(exited_with_zero(o.status));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, c.out);
  }
}

// The same lines as the exact bytes: the usage screen, and a long echo broken at 80 characters.
TEST(LocaleText, LinesAreTheExactBytesLinesWithoutTheirCr) {
  for (const std::vector<std::string>& message :
       {std::vector<std::string>{}, {std::string(126, 'T')}}) {
    Outcome exact = run(message, {"LANG=C.UTF-8"});
    Outcome text = run(message, {"LANG=C.UTF-8", "ZINGTAP_TEXT=locale"});
    EXPECT_TRUE(exited_with_zero(text.status));
    EXPECT_EQ(text.out, without_cr(exact.out));
    EXPECT_EQ(exact.out.find('\n') - 1, exact.out.find('\r')) << "CR LF in the exact bytes";
  }
}

TEST(LocaleText, ARunTimeErrorReportIsWrittenTheSameWay) {
  Outcome o = run({"SOS"}, {"LANG=C.UTF-8", "ZINGTAP_TEXT=locale", "ZINGTAP_TEST_FAULT=out-of-memory"},
                  ZINGTAP_FAULT_BINARY);
  EXPECT_TRUE(exited_with_zero(o.status));
  EXPECT_TRUE(std::regex_match(
      o.out, std::regex("\nOut of memory in module ZINGTAP  at address [0-9A-F]{4}:0000\n")))
      << o.out;
}

// How much of SOS was sent (the length of its sound, rendered into a WAV file at once) with
// standard output on descriptor fd, in the text setting given.
uintmax_t sound_sent(int fd, const char* text_setting) {
  char dir[] = "/tmp/zltxtXXXXXX";
  const std::string wav = std::string(mkdtemp(dir)) + "/sos.wav";
  pulsetest::Spawned s = pulsetest::spawn(
      {"/bin/bash", "-c", "exec \"$0\" SOS >&" + std::to_string(fd), ZINGTAP_BINARY},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "ZINGTAP_SOUND=wav:" + wav,
       std::string("ZINGTAP_TEXT=") + text_setting},
      false, false, true);
  const int status = pulsetest::wait_for(s.pid);
  EXPECT_TRUE(exited_with_zero(status)) << text_setting << ": status " << status;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(wav, ec);
  std::filesystem::remove_all(dir);
  return ec ? 0 : size;
}

// A full device loses the bytes and the whole message is sent; a reader gone before the first
// byte ends it through the error path at the first write (never SIGPIPE). As with the bytes.
TEST(LocaleText, AFailingOutputIsHandledAsWithTheExactBytes) {
  auto full = [] { return open("/dev/full", O_WRONLY); };
  auto closed_pipe = [] {
    int p[2];
    if (pipe(p) != 0) return -1;
    close(p[0]);
    return p[1];
  };
  auto null = [] { return open("/dev/null", O_WRONLY); };
  const int n = null();
  const uintmax_t whole = sound_sent(n, "cp437");
  close(n);
  for (const char* setting : {"cp437", "locale"}) {
    SCOPED_TRACE(setting);
    const int f = full(), c = closed_pipe();
    ASSERT_GE(f, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(sound_sent(f, setting), whole);
    EXPECT_LT(sound_sent(c, setting), whole / 4);
    close(f);
    close(c);
  }
}

TEST(LocaleText, AnUnknownSettingIsOneLineAndNothingIsSent) {
  Outcome o = run({"SOS"}, {"LANG=C.UTF-8", "ZINGTAP_TEXT=utf8"});
  EXPECT_TRUE(exited_with_zero(o.status));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "zingtap: ZINGTAP_TEXT is not a text setting; use cp437 or locale\n");
}

}  // namespace
