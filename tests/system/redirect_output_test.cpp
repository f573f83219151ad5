// Standard output redirected to a file, a pipe or a device: exact bytes, exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string read_all(int fd) {
  std::string s;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) s.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else return s;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Target { file, pipe, dev_null, closed_pipe };

// Runs the program with a message and standard output on the target; standard error always
// goes to a pipe, standard input comes from /dev/null.
Outcome run_program(const std::vector<std::string>& message, Target target,
                    const std::string& lang = "C.UTF-8") {
  Outcome o;
  char dir[] = "/tmp/zredirXXXXXX";
  std::string file = std::string(mkdtemp(dir)) + "/out";
  int err[2], out[2] = {-1, -1};
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  switch (target) {
    case Target::file:
      posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
    case Target::dev_null:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      break;
    case Target::pipe:
    case Target::closed_pipe:
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = {ZINGTAP_BINARY};
  args.insert(args.end(), message.begin(), message.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string lang_setting = "LANG=" + lang;
  // Rendered into a file, the sound takes no real time.
  std::string sound = "ZINGTAP_SOUND=wav:" + std::string(dir) + "/sound.wav";
  char* envp[] = {lang_setting.data(), sound.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  // The reading end goes before the program writes anything: every write meets EPIPE.
  if (target == Target::closed_pipe) close(out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  close(err[1]);
  if (out[1] >= 0) close(out[1]);
  if (target == Target::pipe) {
    o.out = read_all(out[0]);
    close(out[0]);
  }
  o.err = read_all(err[0]);
  close(err[0]);
  while (waitpid(pid, &o.status, 0) < 0 && errno == EINTR) {
  }
  if (target == Target::file) o.out = slurp(file);
  std::filesystem::remove_all(dir);
  return o;
}

bool exited_with_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The usage screen's fixed lines, from line 3 on.
const std::vector<std::string> kUsageFromLine3 = {
    "",
    "Transmits Morse Code through the speaker.",
    "",
    "ZINGTAP [message]",
    "",
    "  message - can consist of the following characters:",
    "",
    "            A-Z   0-9   .   ,   ?   /   -",
    "",
    "The following characters are used to send the following prosigns:",
    "",
    "            ! - AS            $ - SK",
    "            @ - AR            = - BT",
    "            # - KN            % - SOS",
};

void expect_usage_bytes(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "bytes after the last line end";
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_FALSE(lines[0].empty());
  EXPECT_FALSE(lines[1].empty());
  for (size_t i = 0; i < kUsageFromLine3.size(); ++i) EXPECT_EQ(lines[i + 2], kUsageFromLine3[i]);
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
  for (auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
}

TEST(RedirectedOutput, UsageScreenIsSixteenCrLfLinesInAFileAndAPipe) {
  for (Target target : {Target::file, Target::pipe}) {
    for (const std::vector<std::string>& message : {std::vector<std::string>{}, {"/?"}, {"  /?"}}) {
      SCOPED_TRACE(target == Target::file ? "file" : "pipe");
      Outcome o = run_program(message, target);
      EXPECT_TRUE(exited_with_zero(o.status));
      EXPECT_EQ(o.err, "");
      expect_usage_bytes(o.out);
    }
  }
}

TEST(RedirectedOutput, NullDeviceAndAClosedPipeEndWithExitCodeZero) {
  for (Target target : {Target::dev_null, Target::closed_pipe}) {
    for (const std::vector<std::string>& message : {std::vector<std::string>{}, {"E"}}) {
      Outcome o = run_program(message, target);
      // A reader that went away must not kill the program with SIGPIPE.
      EXPECT_FALSE(WIFSIGNALED(o.status)) << "signal " << WTERMSIG(o.status);
      EXPECT_TRUE(exited_with_zero(o.status));
    }
  }
  EXPECT_EQ(run_program({}, Target::dev_null).err, "");
}

TEST(RedirectedOutput, EchoOfAMessageIsItsBytesBetweenTwoLineEnds) {
  Outcome o = run_program({"sos"}, Target::file);
  EXPECT_TRUE(exited_with_zero(o.status));
  EXPECT_EQ(o.out, "\r\n\xF9\xF9\xF9 --- \xF9\xF9\xF9 \r\n");
}

// A character without a pattern echoes one blank, so the echo counts the codes a message became.
TEST(RedirectedOutput, EachTypedCharacterBecomesOneCode) {
  struct Case {
    const char* what;
    std::vector<std::string> message;
    const char* lang;
    std::string echo;
  };
  const Case cases[] = {
      {"e acute is in code page 437", {"\xC3\xA9"}, "C.UTF-8", " "},
      {"a snowman is not", {"\xE2\x98\x83"}, "C.UTF-8", " "},
      {"arguments joined by one blank", {"E", "E"}, "C.UTF-8", "\xF9   \xF9 "},
      {"the C locale knows no e acute: two bytes, two codes", {"\xC3\xA9"}, "C", "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run_program(c.message, Target::file, c.lang);
    EXPECT_TRUE(exited_with_zero(o.status));
    EXPECT_EQ(o.out, "\r\n" + c.echo + "\r\n");
  }
}

TEST(RedirectedOutput, AMessageLongerThan126CharactersIsCutAndSaysSo) {
  Outcome o = run_program({std::string(130, 'E')}, Target::file);
  EXPECT_TRUE(exited_with_zero(o.status));
  std::string echo;
  for (int i = 0; i < 126; ++i) echo += "\xF9 ";
  // The echo line is broken at the screen's 80 columns.
  std::string expected = "\r\n";
  for (size_t i = 0; i < echo.size(); i += 80) expected += echo.substr(i, 80) + "\r\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_NE(o.err.find("126"), std::string::npos) << o.err;

  Outcome whole = run_program({std::string(126, 'E')}, Target::file);
  EXPECT_EQ(whole.err, "");
}

}  // namespace
