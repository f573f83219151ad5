// The host's memory running out mid-message, in a real terminal: one line says so, the exit code
// is 0 as on every way out, and the terminal is given back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tmux.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s(std::istreambuf_iterator<char>(in), {});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(ErrorsOnTerminal, OutOfMemoryIsOneLineAndExitCodeZeroWithTheTerminalGivenBack) {
  char name[] = "/tmp/zoomXXXXXX";
  std::filesystem::path dir = mkdtemp(name);
  tmuxtest::Tmux t(80, 24, {"ZINGTAP_SOUND=none", "ZINGTAP_TEST_FAULT=host-out-of-memory"});
  ASSERT_TRUE(t.started());
  t.run("cd " + dir.string() + "; stty -g > b; clear");
  ASSERT_TRUE(t.wait_for_prompt());
  t.run(std::string(ZINGTAP_FAULT_BINARY) + " SOS; echo \"status=$?\"; stty -g > a");
  ASSERT_TRUE(t.wait_until([&] { return !slurp(dir / "a").empty(); })) << t.capture_with_history();
  ASSERT_TRUE(t.wait_for_prompt());
  std::vector<std::string> lines = t.lines();
  auto at = std::find(lines.begin(), lines.end(), "zingtap: out of memory");
  ASSERT_NE(at, lines.end()) << t.capture_with_history();
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), "status=0");
  EXPECT_EQ(slurp(dir / "a"), slurp(dir / "b"));
  EXPECT_TRUE(t.cursor().visible);
  std::filesystem::remove_all(dir);
}

}  // namespace
