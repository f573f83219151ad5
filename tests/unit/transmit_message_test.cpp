// The whole program sending messages: what the speaker plays, what is echoed, and when.
#include <gtest/gtest.h>

#include <sstream>

#include "services/frame/frame.h"
#include "tests/unit/tone_harness.h"

namespace {

using tonetest::kSilenceDivisor;
using tonetest::kSubtick;
using tonetest::kToneDivisor;
using tonetest::SoundRun;

constexpr char kDot = static_cast<char>(249);

// An echoed character and the virtual time it was written.
struct Echo {
  char character;
  uint64_t time;
};

struct Sent {
  testpc::VirtualPc vpc;
  std::vector<Echo> echo;  // line ends left out
  std::vector<SoundRun> waves;

  Sent(const std::string& message, bool redirected, bool reload_at_half_cycle = false)
      : vpc(config(message, reload_at_half_cycle)) {
    if (redirected) vpc.handles.info[1] = testpc::kFileInfo;
    EXPECT_EQ(vpc.run().exit_code, 0);
    if (redirected) {
      for (const testpc::StreamByte& b : vpc.handles.written)
        if (b.byte != '\r' && b.byte != '\n') echo.push_back({static_cast<char>(b.byte), b.time_clocks});
    } else {
      for (const pc::DisplayEvent& e : vpc.display.events)
        if (e.kind == pc::DisplayEvent::Kind::cell) echo.push_back({static_cast<char>(e.character), e.time_clocks});
    }
    waves = tonetest::waves(vpc.speaker.timeline);
  }
  static pc::Config config(const std::string& message, bool reload_at_half_cycle) {
    pc::Config c = testpc::with_tail(message);
    c.channel0_reload_at_half_cycle = reload_at_half_cycle;
    return c;
  }
  std::string echo_text() const {
    std::string s;
    for (const Echo& e : echo) s += e.character;
    return s;
  }
};

// (divisor, subticks) of each run of one pitch.
using Played = std::vector<std::pair<uint32_t, uint64_t>>;

Played played(const std::vector<SoundRun>& waves) {
  Played p;
  for (const SoundRun& w : waves) p.emplace_back(w.divisor, w.subticks());
  return p;
}

// What is heard of a sequence of requests written "T1 S1 S2 ..." (tone or silence, ticks): the
// program ends once its last request is admitted, in the last subtick of the request two before
// it, so that one loses its last subtick and the two after it are dropped.
Played audible(const std::string& calls) {
  std::vector<std::pair<uint32_t, uint64_t>> entries;
  std::istringstream in(calls);
  std::string token;
  while (in >> token)
    entries.emplace_back(token[0] == 'T' ? kToneDivisor : kSilenceDivisor, 33 * std::stoul(token.substr(1)));
  if (entries.size() < 3) return {};
  entries.resize(entries.size() - 2);
  entries.back().second -= 1;
  Played merged;
  for (auto& e : entries) {
    if (!merged.empty() && merged.back().first == e.first)
      merged.back().second += e.second;
    else
      merged.push_back(e);
  }
  return merged;
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TransmitMessage, WorkedExamples) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    {
      // 1 tick of tone, 7 of silence, 3 of tone and 3 of silence: 14 ticks asked for. The program
      // ends in the dash's last subtick, and the silences after it are dropped.
      Sent et("E T", redirected);
      EXPECT_EQ(played(et.waves), (Played{{1325, 33}, {18, 231}, {1325, 98}}));
      EXPECT_EQ(et.echo_text(), std::string{kDot} + "   - ");
    }
    {
      // 30 ticks asked for: 8 for each S, 14 for the O.
      Sent sos("SOS", redirected);
      EXPECT_EQ(played(sos.waves),
                (Played{{1325, 33}, {18, 33}, {1325, 33}, {18, 33}, {1325, 33}, {18, 99},
                        {1325, 99}, {18, 33}, {1325, 99}, {18, 33}, {1325, 99}, {18, 99},
                        {1325, 33}, {18, 33}, {1325, 33}, {18, 33}, {1325, 32}}));
      std::string dots(3, kDot);
      EXPECT_EQ(sos.echo_text(), dots + " --- " + dots + " ");
    }
  }
}

struct MessageCase {
  const char* name;
  std::string message;
  std::string calls;
  std::string echo;
};

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, SoundAndEchoFollowTheCharacters) {
  const MessageCase& c = GetParam();
  Sent s(c.message, true);
  EXPECT_EQ(played(s.waves), audible(c.calls));
  EXPECT_EQ(s.echo_text(), c.echo);
  tonetest::expect_machine_restored(s.vpc);
}

const std::string kD{kDot};
const std::string kE = "T1 S1 S2 ";   // E and its closing silence
const std::string kT = "T3 S1 S2 ";
const std::string kSkipped = "S2 ";   // no pattern, a control code, or above 90
const std::string kBlank = "S2 S2 ";

INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    testing::Values(
        MessageCase{"one_character", "E", kE, kD + " "},
        MessageCase{"two_blanks", "E  T", kE + kBlank + kBlank + kT, kD + "     - "},
        MessageCase{"trailing_blanks", "E  ", kE + kBlank + kBlank, kD + "     "},
        MessageCase{"no_pattern", "E\"&'()*+:;<>T", kE + repeated(kSkipped, 11) + kT,
                    kD + "            - "},
        MessageCase{"control_code", "E\tT", kE + kSkipped + kT, kD + "  - "},
        MessageCase{"above_90", "E[`{~\x7F\x80\xF9\xFFT", kE + repeated(kSkipped, 8) + kT,
                    kD + "         - "},
        MessageCase{"lower_case", "e t", kE + kBlank + kT, kD + "   - "},
        MessageCase{"only_unpatterned", "&&&&", repeated(kSkipped, 4), "    "},
        MessageCase{"prosign_and_digit", "%0",
                    "T1 S1 T1 S1 T1 S1 T3 S1 T3 S1 T3 S1 T1 S1 T1 S1 T1 S1 S2 " +
                        repeated("T3 S1 ", 5) + "S2",
                    repeated(kD, 3) + "---" + repeated(kD, 3) + " ----- "},
        MessageCase{"longest", repeated("E", 126), repeated(kE, 126), repeated(kD + " ", 126)}),
    [](const auto& p) { return std::string(p.param.name); });

// Each element is echoed in the last subtick before its tone begins, and the blank after a
// character in the last subtick of its last tone; on the screen and in redirected output alike.
TEST(TransmitMessage, EchoKeepsStepWithTheTone) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    Sent s("SOS PARIS", redirected);
    std::vector<SoundRun> tones;
    for (const SoundRun& w : s.waves)
      if (w.divisor == kToneDivisor) tones.push_back(w);
    size_t tone = 0;
    for (size_t i = 0; i < s.echo.size(); ++i) {
      const Echo& e = s.echo[i];
      SCOPED_TRACE(i);
      if (e.character == kDot || e.character == '-') {
        ASSERT_LT(tone, tones.size());
        EXPECT_EQ(e.time, tones[tone].start - kSubtick);
        ++tone;
      } else if (i > 0 && (s.echo[i - 1].character == kDot || s.echo[i - 1].character == '-')) {
        // The final tone is cut in that same subtick, so its run is one subtick short.
        uint64_t end = tone == tones.size() ? tones[tone - 1].end + kSubtick : tones[tone - 1].end;
        EXPECT_EQ(e.time, end - kSubtick);
      }
    }
    EXPECT_EQ(tone, tones.size());
    EXPECT_EQ(tones.size(), 3u + 3u + 3u + 14u);
  }
}

// With the chip's own reload the first subtick comes later, and the rest keeps the same pace.
TEST(TransmitMessage, HalfCycleReloadOfTheTimerOnlyDelaysTheStart) {
  Sent restart("SOS", true, false);
  Sent half_cycle("SOS", true, true);
  EXPECT_EQ(played(half_cycle.waves), played(restart.waves));
  ASSERT_FALSE(half_cycle.waves.empty());
  // Started at clock 0, in the high half of the power-on count: 32768 + 2048 / 2.
  EXPECT_EQ(restart.waves[0].start, 2048u);
  EXPECT_EQ(half_cycle.waves[0].start, 33792u);
  EXPECT_EQ(half_cycle.echo_text(), restart.echo_text());
}

TEST(TransmitMessage, EveryRunLeavesTheMachineAsItFoundIt) {
  for (const char* message : {"", "/?", "SOS", "&", "E"}) {
    SCOPED_TRACE(message);
    testpc::VirtualPc vpc(testpc::with_tail(message));
    EXPECT_EQ(vpc.run().exit_code, 0);
    EXPECT_EQ(frame_state.error_code, 0);
    tonetest::expect_machine_restored(vpc);
  }
}

}  // namespace
