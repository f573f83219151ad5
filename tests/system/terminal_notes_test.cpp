// A note on standard error while the echo runs on the same terminal: the note stands on a line
// of its own and the echo goes on below it, in the column where it would have gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/echo_lines.h"
#include "tests/support/pulse_server.h"
#include "tests/support/tmux.h"

namespace {

using echotest::columns;
using echotest::elements;
using echotest::is_echo_line;
using echotest::kDot;

TEST(NotesOnTerminal, ASoundDeviceLostMidEchoIsNotedOnALineOfItsOwnAndTheEchoGoesOnBelow) {
  std::string missing = pulsetest::PulseServer::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  pulsetest::PulseServer server;
  ASSERT_EQ(server.start(), "");
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=pulse");
  tmuxtest::Tmux t(80, 24, env);
  ASSERT_TRUE(t.started());
  t.run("clear; " + std::string(ZINGTAP_BINARY) + " PARIS PARIS; echo status=$?");
  ASSERT_TRUE(t.wait_until([&] { return t.capture().find(kDot) != std::string::npos; }));
  server.kill_daemon();
  ASSERT_TRUE(t.wait_until([&] {
    std::vector<std::string> l = t.lines();
    return std::find(l.begin(), l.end(), "status=0") != l.end();
  })) << t.capture();
  std::vector<std::string> lines = t.lines();
  auto note = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("zingtap: ", 0) == 0; });
  ASSERT_NE(note, lines.end()) << t.capture();
  if (elements(*(note - 1)) == 0) GTEST_SKIP() << "the device was lost before the first element was shown";
  // The note may take more than one line: the terminal wraps it.
  auto rest = std::find_if(note + 1, lines.end(), is_echo_line);
  ASSERT_NE(rest, lines.end()) << t.capture();
  const std::string& before = *(note - 1);
  // Below the note the echo starts where the line above it stopped.
  size_t first = rest->find_first_not_of(' ');
  EXPECT_GE(first, columns(before)) << t.capture();
  EXPECT_EQ(elements(before) + elements(*rest), 28) << t.capture();
  ASSERT_NE(rest + 1, lines.end());
  EXPECT_EQ(*(rest + 1), "status=0") << t.capture();
}

}  // namespace
