// Standard output redirected to a file, a pipe or a device: exact bytes, exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bounded_wait.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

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
  if (target == Target::pipe) o.out = bounded::read_to_end(out[0], "the program's output");
  o.err = bounded::read_to_end(err[0], "the program's standard error");
  o.status = bounded::wait_exit(pid, "the program");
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

// A run of the fault binary with standard output and standard error each in a file of its own.
struct FileRun {
  std::vector<std::string> env;  // added to ours, after the ZINGTAP_ settings are taken out
  std::string out_path, err_path;
  pid_t pid = -1;
  Outcome outcome;
};

void start(FileRun& r, const std::vector<std::string>& args) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ZINGTAP_", 0) != 0) environment.push_back(*e);
  environment.insert(environment.end(), r.env.begin(), r.env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
}

void finish(FileRun& r) {
  r.outcome.status = bounded::wait_exit(r.pid, "the program");
  r.outcome.out = slurp(r.out_path);
  r.outcome.err = slurp(r.err_path);
}

// Runs them all, a batch at a time: each real-time run is mostly asleep.
void run_all(std::vector<FileRun>& runs, const std::vector<std::string>& args) {
  constexpr size_t kBatch = 48;
  for (size_t from = 0; from < runs.size(); from += kBatch) {
    const size_t to = std::min(runs.size(), from + kBatch);
    for (size_t i = from; i < to; ++i) start(runs[i], args);
    for (size_t i = from; i < to; ++i) finish(runs[i]);
  }
}

// The program sees the outcome of each write at that very byte, whatever paces it: with the
// clock alone (bytes would otherwise wait for their moment, and a failure reach DOS only with a
// later byte) the bytes written and the report are those of the run rendered at once.
TEST(RedirectedOutput, AFailingWriteEndsTheSameInRealTimeAsRenderedAtOnce) {
  const char* errnos[] = {"EINTR", "EAGAIN", "ENOSPC", "EDQUOT", "EFBIG", "EBADF",
                          "EROFS", "EACCES", "EPERM", "ENXIO", "ENODEV", "ETIMEDOUT",
                          "EPIPE", "ECONNRESET", "ENOTCONN", "EIO", "EINVAL"};
  // "ET" writes 8 bytes (CR LF, a dot, a blank, a dash, a blank, CR LF); position 9 is the
  // report's first byte. "N+": that write and every later one fail, as on a device gone for good.
  std::vector<std::string> faults;
  for (const char* e : errnos)
    for (int n = 1; n <= 9; ++n) faults.push_back(std::to_string(n) + ":" + e);
  for (const char* e : {"ENOSPC", "EPIPE", "EIO"})
    for (int n = 1; n <= 9; ++n) faults.push_back(std::to_string(n) + "+:" + e);

  char tmpl[] = "/tmp/zfailXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const char* sounds[] = {"wav:/dev/null", "none"};
  std::vector<FileRun> runs;
  for (const std::string& f : faults)
    for (const char* sound : sounds) {
      FileRun r;
      const std::string name = dir + "/" + std::to_string(runs.size());
      r.env = {"LANG=C.UTF-8", "ZINGTAP_TEST_FAULT=stdout-write:" + f,
               std::string("ZINGTAP_SOUND=") + sound};
      r.out_path = name + ".out";
      r.err_path = name + ".err";
      runs.push_back(std::move(r));
    }
  run_all(runs, {ZINGTAP_FAULT_BINARY, "ET"});
  for (size_t i = 0; i < runs.size(); i += 2) {
    SCOPED_TRACE("stdout-write:" + faults[i / 2]);
    const Outcome& at_once = runs[i].outcome;
    const Outcome& paced = runs[i + 1].outcome;
    EXPECT_TRUE(exited_with_zero(at_once.status));
    EXPECT_TRUE(exited_with_zero(paced.status));
    EXPECT_EQ(at_once.err, "");
    EXPECT_EQ(paced.err, "");
    EXPECT_EQ(paced.out, at_once.out);
  }
  // The reference itself: the report follows the byte that failed, and nothing else does.
  const size_t blank_fails = 2 * (15 * 9 + 3);  // "4:EIO"
  ASSERT_EQ(faults[blank_fails / 2], "4:EIO");
  EXPECT_TRUE(std::regex_match(runs[blank_fails].outcome.out,
                               std::regex("\r\n\xF9\r\nDevice I/O error in module ZINGTAP  at "
                                          "address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << runs[blank_fails].outcome.out;
  std::filesystem::remove_all(dir);
}

// A reader that goes away (| head -c 3) ends the run at the next byte, not half a second of
// sending later.
TEST(RedirectedOutput, AReaderThatGoesAwayEndsTheRunAtTheNextByte) {
  const std::string cmd = std::string("ZINGTAP_SOUND=none ") + ZINGTAP_BINARY +
                          " SOS </dev/null 2>/dev/null | head -c 3 >/dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(system(("bash -c '" + cmd + "'").c_str()), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The fourth byte, the second dot, is written two ticks (113 ms) after the first; the whole
  // message takes 1.5 s, and running ahead of the clock had it send on for 0.57 s.
  EXPECT_LT(seconds, 0.4);
}

}  // namespace
