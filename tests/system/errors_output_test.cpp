// Standard output that fails, for real: a full device, a closed pipe, a descriptor opened for
// reading only; and a run-time error report written into a redirected file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bounded_wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char name[] = "/tmp/zerrXXXXXX";
    path = mkdtemp(name);
  }
  ~ScratchDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program with standard input from /dev/null, standard output on the given descriptor
// (closed here once the child has it) and the extra environment; returns the wait status.
int run_with_output(const std::vector<std::string>& args, int output_fd,
                    const std::vector<std::string>& env = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("ZINGTAP_", 0) != 0) environment.push_back(s);
  }
  for (auto& e : env) environment.push_back(e);
  environment.push_back("ZINGTAP_SOUND=none");  // the first setting of a name is the one read
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  // The child starts with SIGPIPE at its default action, as under a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(output_fd);
  if (rc != 0) return -1;
  return bounded::wait_exit(pid, "the program");
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

int open_or_die(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) ADD_FAILURE() << path << ": " << strerror(errno);
  return fd;
}

// The sound goes to a WAV file, rendered at once; its length tells how much of the message was sent.
uintmax_t sound_bytes(const std::string& name, const char* message, int output_fd) {
  ScratchDir dir;
  fs::path wav = dir.path / (name + ".wav");
  int status = run_with_output({ZINGTAP_BINARY, message}, output_fd, {"ZINGTAP_SOUND=wav:" + wav.string()});
  EXPECT_EQ(describe(status), "exit 0") << name;
  std::error_code ec;
  uintmax_t size = fs::file_size(wav, ec);
  EXPECT_FALSE(ec) << name << ": no sound written";
  return ec ? 0 : size;
}

TEST(ErrorsOutput, FullDeviceAndReadOnlyDescriptorLoseTheBytesAndTheWholeMessageIsSent) {
  ScratchDir dir;
  fs::path file = dir.path / "message.txt";
  { std::ofstream(file) << "keep me\n"; }
  uintmax_t normal = sound_bytes("normal", "SOS", open_or_die("/dev/null", O_WRONLY));
  EXPECT_EQ(sound_bytes("full", "SOS", open_or_die("/dev/full", O_WRONLY)), normal);
  EXPECT_EQ(sound_bytes("read-only", "SOS", open_or_die(file.c_str(), O_RDONLY)), normal);
  EXPECT_EQ(slurp(file), "keep me\n");
}

TEST(ErrorsOutput, ClosedPipeEndsThroughTheErrorPathNotSigpipe) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);  // the reader is gone before the first byte, as with "| true"
  int status = run_with_output({ZINGTAP_BINARY, "SOS"}, p[1]);
  EXPECT_EQ(describe(status), "exit 0");
  // The first byte fails, so the message ends there: far less sound than the whole of it.
  int q[2];
  ASSERT_EQ(pipe2(q, O_CLOEXEC), 0);
  close(q[0]);
  uintmax_t cut = sound_bytes("closed pipe", "SOS", q[1]);
  EXPECT_LT(cut, sound_bytes("normal", "SOS", open_or_die("/dev/null", O_WRONLY)) / 4);
}

TEST(ErrorsOutput, ClosedPipeUnderAShellPipeline) {
  // bash reports each member of the pipeline; the program's must be 0, never 141.
  std::string cmd = std::string("ZINGTAP_SOUND=none ") + ZINGTAP_BINARY +
                    " SOS </dev/null | true; echo \"${PIPESTATUS[0]}\"";
  FILE* f = popen(("bash -c '" + cmd + "'").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  pclose(f);
  EXPECT_EQ(std::string(buf), "0\n");
}

TEST(ErrorsOutput, RunTimeErrorReportGoesIntoTheRedirectedFileWithoutPrompt) {
  struct Case {
    const char* fault;
    const char* tail;
    std::string expected;  // a regular expression over the whole file
  } cases[] = {
      {"out-of-memory", "SOS",
       "\r\nOut of memory in module ZINGTAP  at address [0-9A-F]{4}:0000\r\n"},
      {"arena-at-start", "SOS", "\r\nDOS memory-arena error\r\n"},
      // The normal end's output is there first; the exit's error follows it.
      {"arena-at-exit", "E", "\r\n. \r\n\r\nDOS memory-arena error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    fs::path file = dir.path / "out.txt";
    int status = run_with_output({ZINGTAP_FAULT_BINARY, c.tail},
                                 open_or_die(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC),
                                 {std::string("ZINGTAP_TEST_FAULT=") + c.fault});
    EXPECT_EQ(describe(status), "exit 0");
    std::string out = slurp(file);
    EXPECT_TRUE(std::regex_match(out, std::regex(c.expected))) << out;
  }
}

}  // namespace
