// The usage screen in a real terminal: where the cursor stood, nothing cleared, the terminal's
// settings and scrollback as they were.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/tmux.h"

namespace {

std::vector<std::string> usage_lines() {
  std::string bytes = tmuxtest::output_of({ZINGTAP_BINARY});
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// How the lines look on a screen of this width: a long line goes on in column 1 of the next.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, size_t width) {
  std::vector<std::string> out;
  for (auto& l : lines) {
    if (l.empty()) out.push_back("");
    for (size_t i = 0; i < l.size(); i += width) {
      std::string piece = l.substr(i, width);
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      out.push_back(piece);
    }
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    char name[] = "/tmp/ztermXXXXXX";
    path = mkdtemp(name);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

struct UsageCase {
  const char* what;
  int cols, rows;
  int earlier_lines;  // printed before the program runs
  size_t screen_width;
};

class UsageOnTerminal : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageOnTerminal, AppearsWhereTheCursorStoodAndLeavesTheTerminalAsItWas) {
  const UsageCase& c = GetParam();
  // A terminal narrower than the screen folds each row of it at its own width.
  std::vector<std::string> expected = wrapped(usage_lines(), c.screen_width);
  if (static_cast<size_t>(c.cols) < c.screen_width) expected = wrapped(expected, static_cast<size_t>(c.cols));
  ASSERT_EQ(usage_lines().size(), 16u);
  ScratchDir dir;
  tmuxtest::Tmux t(c.cols, c.rows, {"ZINGTAP_SOUND=none"});
  ASSERT_TRUE(t.started());
  t.run("cd " + dir.path.string() + "; Z=" + ZINGTAP_BINARY + "; clear");
  ASSERT_TRUE(t.wait_for_prompt());
  t.run("for i in $(seq " + std::to_string(c.earlier_lines) + "); do echo earlier $i; done");
  ASSERT_TRUE(t.wait_for_prompt());
  t.run("stty -g >b; $Z; stty -g >a");
  ASSERT_TRUE(t.wait_until([&] { return std::filesystem::exists(dir.path / "a"); }));
  ASSERT_TRUE(t.wait_for_prompt());

  std::vector<std::string> all = split_lines(t.capture_with_history());
  size_t command = all.size();
  for (size_t i = all.size(); i-- > 0;)
    if (all[i] == "$ stty -g >b; $Z; stty -g >a") {
      command = i;
      break;
    }
  ASSERT_LT(command, all.size());
  // Everything printed before is still there, in order, in the scrollback if not on screen.
  ASSERT_GE(command, static_cast<size_t>(c.earlier_lines));
  for (int i = 0; i < c.earlier_lines; ++i)
    EXPECT_EQ(all[command - static_cast<size_t>(c.earlier_lines) + static_cast<size_t>(i)],
              "earlier " + std::to_string(i + 1));
  std::vector<std::string> shown(all.begin() + static_cast<long>(command) + 1, all.end());
  ASSERT_EQ(shown.size(), expected.size() + 1) << t.capture_with_history();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(shown.back(), "$");

  // The prompt follows on the next line, with the cursor visible after it.
  std::vector<std::string> visible = split_lines(t.capture());
  tmuxtest::Cursor cursor = t.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.x, 2);
  EXPECT_EQ(cursor.y + 1, static_cast<int>(visible.size()));
  // Plain text: no colours or attributes were set.
  EXPECT_EQ(t.capture().find("\x1b["), std::string::npos);
  EXPECT_EQ(slurp(dir.path / "a"), slurp(dir.path / "b"));
  EXPECT_FALSE(slurp(dir.path / "b").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Panes, UsageOnTerminal,
    ::testing::Values(UsageCase{"mid_screen", 80, 30, 3, 80},
                      UsageCase{"cursor_on_the_bottom_row", 80, 24, 40, 80},
                      UsageCase{"forty_columns_break_long_lines", 40, 30, 2, 40},
                      UsageCase{"narrow_and_full", 60, 20, 30, 40},
                      UsageCase{"narrower_than_forty_columns_folds_each_row", 30, 30, 2, 40},
                      UsageCase{"wide_and_tall", 120, 50, 5, 80}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(UsageOnTerminal, FortyColumnsPutTheLastCharacterOfLineTenAloneOnTheNextRow) {
  tmuxtest::Tmux t(40, 30, {"ZINGTAP_SOUND=none"});
  ASSERT_TRUE(t.started());
  t.run("clear; " + std::string(ZINGTAP_BINARY));
  ASSERT_TRUE(t.wait_until([&] {
    auto l = t.lines();
    return std::find(l.begin(), l.end(), "            A-Z   0-9   .   ,   ?   /") != l.end();
  }));
  auto l = t.lines();
  auto it = std::find(l.begin(), l.end(), "            A-Z   0-9   .   ,   ?   /");
  ASSERT_NE(it + 1, l.end());
  EXPECT_EQ(*(it + 1), "-");
}

}  // namespace
