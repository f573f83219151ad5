// The terminal presenter against a fake terminal that knows only the plain sequences the
// presenter may use, and is strict about the pending wrap after the last column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/signals/last_resort.h"
#include "host/terminal/glyphs.h"
#include "host/terminal/presenter.h"
#include "host/terminal/screen_layout.h"
#include "host/terminal/terminal_writer.h"
#include "tests/support/virtual_pc.h"

namespace {

// Takes the presenter's bytes as the terminal's output would, and shows them at once.
class FakeTerminal : public host::TerminalWriter {
 public:
  FakeTerminal(int rows, int cols) : rows_(rows), cols_(cols), screen_(rows, blank()) {}

  void write(std::string_view bytes) override {
    taken += bytes.size();
    feed(bytes);
  }

  int row = 1, col = 1;
  bool takes_sequences = true;
  bool cursor_visible = true;
  bool ever_hidden = false;
  int printed_shown_after_hiding = 0;
  std::vector<std::string> unknown;  // sequences a plain terminal would not take
  size_t taken = 0;                   // bytes the presenter wrote

  void feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == '\r') {
        col = 1;
        pending_ = false;
        ++i;
      } else if (b == '\n') {
        line_feed();  // the wrap stays pending: only CR is sure to clear it everywhere
        ++i;
      } else if (b == '\b') {
        col = std::max(1, col - 1);
        ++i;
      } else if (b == 0x1b) {
        if (!takes_sequences) unknown.push_back("ESC to a terminal that takes no sequences");
        i = sequence(bytes, i);
      } else if (b < 0x20 || b == 0x7f) {
        unknown.push_back(std::string(1, static_cast<char>(b)));
        ++i;
      } else {
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        print(std::string(bytes.substr(i, len)));
        i += len;
      }
    }
  }
  // Scrollback and screen, trailing blanks and trailing empty lines dropped.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (auto& l : scrollback_) all.push_back(text(l));
    for (auto& l : screen_) all.push_back(text(l));
    while (!all.empty() && all.back().empty()) all.pop_back();
    return all;
  }
  size_t cursor_line() const { return scrollback_.size() + static_cast<size_t>(row) - 1; }
  void type_line(const std::string& s) {  // what a shell would write
    feed(s);
    feed("\r\n");
  }

 private:
  using Line = std::vector<std::string>;
  Line blank() const { return Line(static_cast<size_t>(cols_), " "); }
  static std::string text(const Line& l) {
    std::string s;
    for (auto& c : l) s += c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  void line_feed() {
    if (row < rows_) {
      ++row;
      return;
    }
    scrollback_.push_back(screen_.front());
    screen_.erase(screen_.begin());
    screen_.push_back(blank());
  }
  void print(const std::string& glyph) {
    if (cursor_visible && ever_hidden) ++printed_shown_after_hiding;
    if (pending_) {
      col = 1;
      line_feed();
      pending_ = false;
    }
    screen_[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)] = glyph;
    if (col == cols_) pending_ = true;
    else ++col;
  }
  size_t sequence(std::string_view b, size_t i) {
    size_t j = i + 1;
    if (j >= b.size() || b[j] != '[') {
      unknown.push_back(std::string(b.substr(i, 2)));
      return i + 2;
    }
    ++j;
    std::string params;
    while (j < b.size() && (isdigit(static_cast<unsigned char>(b[j])) || b[j] == '?' || b[j] == ';'))
      params += b[j++];
    if (j >= b.size()) {
      unknown.push_back(std::string(b.substr(i)));
      return j;
    }
    char final_byte = b[j];
    int n = params.empty() || params[0] == '?' ? 1 : std::stoi(params);
    if (final_byte == 'A') row = std::max(1, row - n);
    else if (final_byte == 'C') col = std::min(cols_, col + n);
    else if (final_byte == 'D') col = std::max(1, col - n);
    else if (params == "?25" && final_byte == 'l') cursor_visible = false, ever_hidden = true;
    else if (params == "?25" && final_byte == 'h') cursor_visible = true;
    else unknown.push_back(std::string(b.substr(i, j + 1 - i)));
    return j + 1;
  }

  int rows_, cols_;
  std::vector<Line> screen_;
  std::vector<Line> scrollback_;
  bool pending_ = false;
};

const host::GlyphTable& utf8_glyphs() {
  static const host::GlyphTable table = host::make_glyph_table("UTF-8");
  return table;
}

pc::Config config_for(const std::string& tail, const host::TerminalGeometry& g) {
  pc::Config c = testpc::with_tail(tail);
  c.video = host::video_for_terminal(&g);
  return c;
}

// What the same run writes to a redirected output, in lines as a screen of this width shows them.
std::vector<std::string> screen_lines_of_stream(const std::string& tail, const host::TerminalGeometry& g) {
  testpc::VirtualPc vpc(config_for(tail, g));
  vpc.handles.info[1] = testpc::kFileInfo;
  vpc.run();
  std::string bytes = vpc.handles.text();
  size_t width = g.cols < 80 ? 40 : 80;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string codes = bytes.substr(start, end - start);
    if (codes.empty()) lines.push_back("");
    for (size_t i = 0; i < codes.size(); i += width) {
      // A terminal narrower than the screen shows each row folded at its width.
      size_t row_end = std::min(codes.size(), i + width);
      size_t fold = std::min(width, static_cast<size_t>(g.cols));
      for (size_t f = i; f < row_end; f += fold) {
        std::string shown;
        for (size_t k = f; k < std::min(row_end, f + fold); ++k) shown += utf8_glyphs()[static_cast<uint8_t>(codes[k])];
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        lines.push_back(shown);
      }
    }
  }
  return lines;
}

struct ScreenRun {
  testpc::VirtualPc vpc;
  FakeTerminal terminal;
  host::TerminalPresenter presenter;

  ScreenRun(const std::string& tail, const host::TerminalGeometry& g, uint8_t start_mode = 0,
            bool control_sequences = true)
      : vpc(with_mode(config_for(tail, g), start_mode)),
        terminal(g.rows, g.cols),
        presenter(host::presenter_start(g, vpc.machine->config.video, control_sequences), utf8_glyphs(),
                  terminal) {
    terminal.takes_sequences = control_sequences;
  }
  // On a terminal of 24 rows and 80 columns, from the start of a row the shell left the cursor on.
  ScreenRun(const std::string& tail, int cursor_row) : ScreenRun(tail, at_row(cursor_row)) {
    terminal.row = cursor_row;
  }
  static host::TerminalGeometry at_row(int row) {
    host::TerminalGeometry g;
    g.cursor_row = row;
    return g;
  }
  static pc::Config with_mode(pc::Config c, uint8_t mode) {
    if (mode) c.video.mode = mode;
    return c;
  }
  void run() { vpc.run(); }
  void show(size_t first = 0, size_t end = SIZE_MAX) {
    auto& events = vpc.display.events;
    for (size_t i = first; i < std::min(end, events.size()); ++i) presenter.apply(events[i]);
  }
  // Shows the events up to the one that shows the nth dot of the echo; the index past it, or
  // past the end when there is no such dot.
  size_t show_to_dot(int nth) {
    const auto& events = vpc.display.events;
    size_t i = 0;
    for (int dots = 0; i < events.size(); ++i)
      if (events[i].kind == pc::DisplayEvent::Kind::cell && events[i].character == 249 && ++dots == nth) break;
    show(0, i + 1);
    return i + 1;
  }
};

struct LayoutCase {
  const char* what;
  int rows, cols;
  int earlier;  // lines already on the terminal above the cursor
  std::string tail;
  uint8_t start_mode = 0;
  bool control_sequences = true;
};

class PresenterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PresenterLayout, OutputFlowsFromTheCursorAndTheCursorEndsBelowIt) {
  const LayoutCase& c = GetParam();
  host::TerminalGeometry g;
  g.rows = c.rows;
  g.cols = c.cols;
  std::vector<std::string> earlier;
  for (int i = 1; i <= c.earlier; ++i) earlier.push_back("earlier line " + std::to_string(i));
  // The shell has written those lines; the cursor stands at the start of the next one.
  FakeTerminal shell(c.rows, c.cols);
  for (auto& l : earlier) shell.type_line(l);
  g.cursor_row = shell.row;
  g.cursor_col = 1;

  ScreenRun run(c.tail, g, c.start_mode, c.control_sequences);
  for (auto& l : earlier) run.terminal.type_line(l);
  ASSERT_EQ(run.terminal.row, g.cursor_row);
  run.run();
  run.show();
  run.presenter.finish();

  std::vector<std::string> expected = earlier;
  for (auto& l : screen_lines_of_stream(c.tail, g)) expected.push_back(l);
  while (!expected.empty() && expected.back().empty()) expected.pop_back();
  EXPECT_EQ(run.terminal.lines(), expected);
  EXPECT_TRUE(run.terminal.unknown.empty()) << run.terminal.unknown.front();
  // The prompt's place: column 1 of the line after the last one written.
  EXPECT_EQ(run.terminal.col, 1);
  EXPECT_EQ(run.terminal.cursor_line(), expected.size());
  EXPECT_TRUE(run.terminal.cursor_visible);
  // Hidden from the console's first store on, and never shown again while it printed.
  EXPECT_EQ(run.terminal.ever_hidden, c.control_sequences);
  EXPECT_EQ(run.terminal.printed_shown_after_hiding, 0);
}

const std::string k126Dots(126, 'E');

INSTANTIATE_TEST_SUITE_P(
    Terminals, PresenterLayout,
    ::testing::Values(
        LayoutCase{"usage_mid_screen", 24, 80, 4, ""},
        LayoutCase{"usage_from_the_top_row", 24, 80, 0, ""},
        LayoutCase{"usage_from_the_bottom_row_scrolls_into_the_scrollback", 24, 80, 30, ""},
        LayoutCase{"usage_on_25_rows_from_the_bottom", 25, 80, 24, ""},
        LayoutCase{"usage_on_40_columns_breaks_long_lines", 30, 40, 3, ""},
        LayoutCase{"usage_on_50_rows", 60, 80, 10, ""},
        LayoutCase{"echo_from_the_bottom_row", 24, 80, 40, "SOS SOS"},
        LayoutCase{"echo_filling_whole_rows_of_an_80_column_terminal", 24, 80, 5, k126Dots},
        LayoutCase{"echo_filling_whole_rows_of_a_40_column_terminal", 24, 40, 30, k126Dots},
        LayoutCase{"echo_on_a_wider_terminal_breaks_at_80", 24, 132, 2, k126Dots},
        LayoutCase{"usage_on_a_terminal_narrower_than_40_folds_the_long_rows", 24, 30, 2, ""},
        LayoutCase{"echo_on_a_terminal_narrower_than_40_folds_each_row", 24, 30, 30, k126Dots},
        LayoutCase{"echo_on_a_terminal_of_20_columns_folds_each_row", 24, 20, 3, "SOS SOS SOS SOS SOS"},
        LayoutCase{"graphics_mode_at_start_starts_at_row_1", 24, 80, 4, "", 0x12},
        LayoutCase{"dumb_terminal_usage_from_the_bottom_row", 24, 80, 30, "", 0, false},
        LayoutCase{"dumb_terminal_echo_filling_whole_rows", 24, 80, 3, k126Dots, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(Presenter, WritesNothingWhenTheProgramWritesNothingToTheScreen) {
  host::TerminalGeometry g;
  ScreenRun run("SOS", g);
  run.vpc.handles.info[1] = testpc::kFileInfo;
  run.run();
  run.show();
  run.presenter.finish();
  run.presenter.give_back();
  EXPECT_EQ(run.terminal.taken, 0u);
}

TEST(Presenter, GiveBackEndsTheLineAndShowsTheCursorAndTakeUpGoesOnInTheSameColumn) {
  ScreenRun run("EEEEEEEEEE", 10);
  run.run();
  // Stop after the fourth dot of the echo.
  const size_t cut = run.show_to_dot(4);
  ASSERT_LE(cut, run.vpc.display.events.size());
  ASSERT_FALSE(run.terminal.cursor_visible);
  run.presenter.give_back();
  EXPECT_TRUE(run.terminal.cursor_visible);
  EXPECT_EQ(run.terminal.col, 1);
  size_t echo_line = run.terminal.cursor_line() - 1;
  EXPECT_EQ(run.terminal.lines()[echo_line], "\xE2\x88\x99 \xE2\x88\x99 \xE2\x88\x99 \xE2\x88\x99");

  // The shell reports the stop and takes the fg command.
  run.terminal.type_line("[1]+  Stopped");
  run.terminal.type_line("$ fg");
  run.presenter.take_up();
  EXPECT_FALSE(run.terminal.cursor_visible);
  run.show(cut);
  run.presenter.finish();
  std::vector<std::string> lines = run.terminal.lines();
  ASSERT_EQ(lines.size(), echo_line + 4) << ::testing::PrintToString(lines);
  std::string rest = "        ";  // the four dots and blanks already shown
  for (int i = 0; i < 6; ++i) {
    if (i) rest += ' ';
    rest += "\xE2\x88\x99";
  }
  EXPECT_EQ(lines.back(), rest);
  EXPECT_TRUE(run.terminal.cursor_visible);
  EXPECT_TRUE(run.terminal.unknown.empty());
}

// A fault cannot wait for give_back(): what it writes instead is kept up to date, and is what
// give_back() would write at that moment, at every moment of the run: mid-line, after a scroll,
// on a folded row, with the cursor moved above what was written, on a terminal that takes no
// sequences, after a note, and once everything is given back (nothing).
TEST(Presenter, AFaultWritesWhatGiveBackWouldWriteAtEveryMoment) {
  struct Case {
    const char* what;
    int rows, cols, cursor_row;
    std::string tail;
    bool control_sequences = true;
  } cases[] = {
      {"echo from the bottom row", 24, 80, 24, "SOS SOS"},
      {"usage screen on 40 columns", 30, 40, 3, ""},
      {"echo folded on 20 columns", 24, 20, 3, "SOS SOS SOS SOS SOS"},
      {"usage screen on a dumb terminal", 24, 80, 20, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::TerminalGeometry g;
    g.rows = c.rows;
    g.cols = c.cols;
    g.cursor_row = c.cursor_row;
    testpc::VirtualPc vpc(config_for(c.tail, g));
    vpc.run();
    // The presenter and its copies write into whichever string `into` names at the time.
    struct IntoString : host::TerminalWriter {
      std::string* into = nullptr;
      void write(std::string_view b) override { into->append(b); }
    } sink;
    host::TerminalPresenter presenter(host::presenter_start(g, vpc.machine->config.video, c.control_sequences),
                                      utf8_glyphs(), sink);
    std::string shown;
    sink.into = &shown;
    host::signals::LastWrite last(-1);
    presenter.keep_last_write(&last);
    auto expect_as_give_back = [&](size_t at) {
      // A copy of the presenter, given back now into a string of its own.
      host::TerminalPresenter copy = presenter;
      copy.keep_last_write(nullptr);
      std::string given_back;
      sink.into = &given_back;
      copy.give_back();
      sink.into = &shown;
      EXPECT_EQ(last.bytes(), given_back) << "after event " << at;
      return last.bytes() == given_back;
    };
    const auto& events = vpc.display.events;
    ASSERT_GT(events.size(), 20u);
    for (size_t i = 0; i < events.size(); ++i) {
      presenter.apply(events[i]);
      if (i == events.size() / 2) presenter.note("zingtap: a note", 15);
      if (!expect_as_give_back(i)) break;
    }
    presenter.give_back();
    EXPECT_EQ(last.bytes(), "");
  }
}

TEST(Presenter, ANoteBeforeTheFirstOutputStandsOnItsOwnLinesAndNothingOverwritesIt) {
  ScreenRun run("", 24);
  std::string note = "zingtap: a note on standard error, long enough to take two rows of the terminal";
  run.presenter.note(note, note.size());
  run.run();
  run.show();
  run.presenter.finish();
  std::vector<std::string> lines = run.terminal.lines();
  ASSERT_GE(lines.size(), 18u);
  EXPECT_EQ(lines[lines.size() - 18] + lines[lines.size() - 17], note);
  EXPECT_EQ(lines[lines.size() - 13], "Transmits Morse Code through the speaker.");
}

// The echo of EEEEEEEEEE cut after its fourth dot, a note (the sound device failed) written then.
TEST(Presenter, ANoteDuringTheEchoTakesALineOfItsOwnAndTheEchoGoesOnBelowInItsColumn) {
  for (int start_row : {10, 24}) {  // with room below, and at the bottom where the terminal scrolls
    SCOPED_TRACE(start_row);
    ScreenRun run("EEEEEEEEEE", start_row);
    run.run();
    const size_t cut = run.show_to_dot(4);
    ASSERT_LE(cut, run.vpc.display.events.size());
    const std::string note = "zingtap: the sound device failed (Connection terminated); sending the rest without sound";
    run.presenter.note(note, note.size());
    run.show(cut);
    run.presenter.finish();
    std::vector<std::string> lines = run.terminal.lines();
    ASSERT_GE(lines.size(), 4u);
    const std::string dot = "\xE2\x88\x99";
    // The note is longer than the terminal is wide: the terminal wraps it onto a second line.
    EXPECT_EQ(lines[lines.size() - 4], dot + " " + dot + " " + dot + " " + dot);
    EXPECT_EQ(lines[lines.size() - 3] + lines[lines.size() - 2], note);
    std::string rest = "       ";  // under the four dots and their blanks, less the one before the fifth
    for (int i = 0; i < 6; ++i) rest += " " + dot;
    EXPECT_EQ(lines.back(), rest);
    EXPECT_EQ(run.terminal.col, 1);
    EXPECT_EQ(run.terminal.cursor_line(), lines.size());
    EXPECT_TRUE(run.terminal.unknown.empty());
  }
}

TEST(Presenter, AtTheEndTheCursorStandsBelowAReportThatEndsOnTheBottomRow) {
  // A report's line end on the screen's last row moves the cursor to the start of that row
  // without scrolling; the shell's next line must not overwrite it.
  ScreenRun run("", 24);
  // The program writes one row at the bottom and puts the cursor back at its start.
  auto cell = [](int row, int col, uint8_t ch) {
    pc::DisplayEvent e{};
    e.kind = pc::DisplayEvent::Kind::cell;
    e.row = static_cast<uint8_t>(row);
    e.col = static_cast<uint8_t>(col);
    e.character = ch;
    return e;
  };
  const std::string text = "Far heap corrupt";
  for (size_t i = 0; i < text.size(); ++i) run.presenter.apply(cell(24, static_cast<int>(i), static_cast<uint8_t>(text[i])));
  pc::DisplayEvent home{};
  home.kind = pc::DisplayEvent::Kind::cursor_position;
  home.row = 24;
  home.col = 0;
  run.presenter.apply(home);
  run.presenter.finish();
  run.terminal.type_line("status=0");
  std::vector<std::string> lines = run.terminal.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], text);
  EXPECT_EQ(lines.back(), "status=0");
}

TEST(GlyphTable, ShowsEachCodeInTheTerminalsCharacterSet) {
  struct Case {
    const char* codeset;
    uint8_t code;
    std::string shown;
  };
  const Case cases[] = {
      {"UTF-8", 249, "\xE2\x88\x99"},      {"UTF-8", 250, "\xC2\xB7"},
      {"UTF-8", 0x82, "\xC3\xA9"},         {"UTF-8", 0xC9, "\xE2\x95\x94"},
      {"UTF-8", 'A', "A"},                 {"UTF-8", 0, " "},
      {"UTF-8", 1, "\xE2\x98\xBA"},        {"UTF-8", 0x7F, "\xE2\x8C\x82"},
      {"ISO-8859-1", 0x82, "\xE9"},        {"ISO-8859-1", 249, "\xB7"},
      {"ANSI_X3.4-1968", 249, "."},        {"ANSI_X3.4-1968", '-', "-"},
      {"ANSI_X3.4-1968", 0xC4, "-"},       {"ANSI_X3.4-1968", 0x82, "?"},
      {"no-such-codeset", 249, "."},       {"no-such-codeset", 'Z', "Z"},
      // The longest glyph of any codeset: a shift into a double-byte set and back, kept whole.
      {"ISO-2022-JP-2", 3, "\x1B$(C\x22\x3E\x1B(B"},
      {"GB18030", 249, "\x81\x36\xD3\x37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " code " + std::to_string(c.code));
    EXPECT_EQ(host::make_glyph_table(c.codeset)[c.code], c.shown);
  }
}

TEST(GlyphTable, BytesLongerThanASlotAreRefusedWholeAndTheEntryKept) {
  host::GlyphTable table;
  const std::string longest(host::GlyphTable::kLongest, 'x');
  ASSERT_TRUE(table.set(7, "."));
  EXPECT_FALSE(table.set(7, longest + "y"));
  EXPECT_EQ(table[7], ".");
  EXPECT_TRUE(table.set(7, longest));
  EXPECT_EQ(table[7], longest);
  // Slots stand apart: a full one does not run into its neighbour, nor an empty one read it.
  EXPECT_TRUE(table.set(8, ""));
  EXPECT_EQ(table[8], "");
  EXPECT_EQ(table[7], longest);
}

}  // namespace
