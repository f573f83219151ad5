// Errors that end the whole program: which report, where it goes, and the key prompt after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "pc/memory.h"
#include "services/frame/frame.h"
#include "tests/support/virtual_pc.h"

namespace {

using testpc::VirtualPc;

// DOS error 8, insufficient memory, as function 48h returns it in AX.
constexpr uint16_t kNotEnoughMemory = 8;
// One timer tick at the full divisor, counted in timer input clocks; this is the usual rate of
// about 18.2 ticks a second.
constexpr uint64_t kStandardTickClocks = 65536;

// tone_init is refused its block twice: run-time error 7, raised during start-up.
void starve_tone_init(testpc::Faults& f) { f.allocate_errors = {kNotEnoughMemory, kNotEnoughMemory}; }

// Rows count from 1 here and from 0 in the vector, so (3, 5) takes indexes 2 to 6. Nothing is
// checked: first must be at least 1 and the range must fit on the screen.
std::vector<std::string> rows_from(const VirtualPc& vpc, int first, int count) {
  auto rows = vpc.screen_rows();
  return std::vector<std::string>(rows.begin() + first - 1, rows.begin() + first - 1 + count);
}

// The cursor starts on row 3. The report's leading line end leaves that row empty and puts the
// text on row 4; its closing line end and the one before the prompt leave row 5 empty and bring
// the prompt to row 6.
TEST(ErrorExit, OutOfMemoryOnTheConsoleShowsReportThenEmptyLineThenPrompt) {
  pc::Config config = testpc::with_tail("SOS");
  config.video.cursor_row = 2;  // row 3
  VirtualPc vpc(config);
  starve_tone_init(vpc.faults);
  pc::RunResult r = vpc.run();
  EXPECT_EQ(r.exit_code, 0);
  // Before the sender runs there is no call site: the report names the start of the code.
  EXPECT_EQ(rows_from(vpc, 3, 5),
            (std::vector<std::string>{"", "Out of memory in module ZINGTAP  at address 1010:0000", "",
                                      "Hit any key to return to system", ""}));
  EXPECT_EQ(vpc.keyboard.waits, 1);
  // With standard output on the console the report goes to the screen, and no byte passes through
  // the handles.
  EXPECT_TRUE(vpc.handles.written.empty());
  EXPECT_EQ(vpc.machine->dos.break_checking, true);
}

// Output alone decides where the report goes, but both handles decide on the prompt. With input
// from a file and output on the console, the report is on the screen and no key is awaited.
TEST(ErrorExit, KeyPromptOnlyWhenNeitherHandleIsRedirected) {
  struct Case {
    const char* name;
    uint16_t input, output;
    bool prompt;
  } cases[] = {
      {"console", testpc::kConsoleInfo, testpc::kConsoleInfo, true},
      {"output to a file", testpc::kConsoleInfo, testpc::kFileInfo, false},
      {"output to NUL", testpc::kConsoleInfo, testpc::kNulInfo, false},
      {"input from a file", testpc::kFileInfo, testpc::kConsoleInfo, false},
      {"both redirected", testpc::kFileInfo, testpc::kFileInfo, false},
  };
  const std::string report = "\r\nOut of memory in module ZINGTAP  at address 1010:0000\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPc vpc(testpc::with_tail("SOS"));
    vpc.handles.info[0] = c.input;
    vpc.handles.info[1] = c.output;
    starve_tone_init(vpc.faults);
    EXPECT_EQ(vpc.run().exit_code, 0);
    EXPECT_EQ(vpc.keyboard.flushes, c.prompt ? 1 : 0);
    // Without a prompt the keyboard must not be touched at all, since a redirected run may have
    // nobody there to press a key.
    EXPECT_EQ(vpc.keyboard.waits, c.prompt ? 1 : 0);
    bool on_stream = c.output != testpc::kConsoleInfo;
    EXPECT_EQ(vpc.handles.text(), on_stream ? report : "");
    auto rows = vpc.screen_rows();
    bool prompt_on_screen = false;
    for (const auto& row : rows) prompt_on_screen |= row == "Hit any key to return to system";
    EXPECT_EQ(prompt_on_screen, c.prompt);
  }
}

// Logs what the keyboard is asked, and what had reached the screen and the clock by then.
struct WatchingKeyboard : pc::Keyboard {
  // Keys pressed before the prompt. They are handed out first, so a missing flush would show up in
  // the log as "key x".
  std::deque<uint8_t> typed_ahead;
  // The key that comes once typed_ahead is empty.
  uint8_t next_key = 'q';
  std::vector<std::string> log;
  // Not owned, and must be set before the program runs, because flush() reads the time through it.
  const testpc::FakeClock* clock = nullptr;
  uint64_t flush_time = 0;
  void flush() override {
    log.push_back("flush");
    typed_ahead.clear();
    flush_time = clock->now;
  }
  uint8_t wait_key() override {
    uint8_t k = next_key;
    if (!typed_ahead.empty()) {
      k = typed_ahead.front();
      typed_ahead.pop_front();
    }
    log.push_back(std::string("key ") + static_cast<char>(k));
    return k;
  }
};

TEST(ErrorExit, TypedAheadKeysAreDiscardedAfterAPauseAndTheNextKeyEndsTheProgram) {
  testpc::FakeClock clock;
  testpc::FakeDisplay display;
  testpc::FakeHandles handles;
  WatchingKeyboard keyboard;
  testpc::FakeSpeaker speaker;
  keyboard.clock = &clock;
  keyboard.typed_ahead = {'x', 'y'};
  keyboard.next_key = 3;  // Ctrl-C is a key like any other here
  testpc::Faults faults;
  starve_tone_init(faults);
  // The machine works on these fakes through HostPorts, so they are declared before it and outlive
  // it.
  pc::Machine m(testpc::with_tail("SOS"), pc::HostPorts{clock, display, handles, keyboard, speaker});
  testpc::inject_faults(m, faults);
  uint64_t ticks_before = m.memory.read32(pc::bda::kTickCount);
  pc::RunResult r = m.run(&start_program);
  EXPECT_EQ(r.exit_code, 0);
  // The whole log is compared: the flush comes first, then a single key. Neither x nor y may
  // appear, and Ctrl-C must end the wait without a second one.
  EXPECT_EQ(keyboard.log, (std::vector<std::string>{"flush", std::string("key ") + '\x03'}));
  // The pause is real time on the timer: a few standard ticks pass before the flush.
  EXPECT_GE(keyboard.flush_time, 1 * kStandardTickClocks);
  // The flush has to fall between 65536 and 196608 clocks, so the test fixes the length of the
  // pause without tying it to an exact count.
  EXPECT_LE(keyboard.flush_time, 3 * kStandardTickClocks);
  EXPECT_GE(m.memory.read32(pc::bda::kTickCount) - ticks_before, 2u);
}

// An injected allocation error strikes at start-up and an injected release error on the way out.
// Code 7 reads as a damaged arena in both places, while 9 at the start is reported as a corrupt
// far heap.
TEST(ErrorExit, StartupErrorsAreNeverFollowedByTheKeyPrompt) {
  struct Case {
    const char* name;
    std::vector<uint16_t> allocate_errors, free_errors;
    const char* message;
  } cases[] = {
      {"arena damaged at start", {7}, {}, "DOS memory-arena error"},
      {"other failure at start", {9}, {}, "Far heap corrupt"},
      {"arena damaged at exit", {}, {7}, "DOS memory-arena error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPc vpc(testpc::with_tail(""));
    vpc.handles.info[1] = testpc::kFileInfo;
    vpc.faults.allocate_errors = c.allocate_errors;
    vpc.faults.free_errors = c.free_errors;
    EXPECT_EQ(vpc.run().exit_code, 0);
    std::string out = vpc.handles.text();
    std::string report = std::string("\r\n") + c.message + "\r\n";
    // Guards the subtraction below, which would wrap round if the output were shorter than the
    // report.
    ASSERT_GE(out.size(), report.size());
    // Only the end is compared, because the error at exit comes after whatever the program has
    // already printed.
    EXPECT_EQ(out.substr(out.size() - report.size()), report);
    EXPECT_EQ(vpc.keyboard.waits, 0);
  }
}

TEST(ErrorExit, AFailureInsideTheExitIsReportedAndTheRestOfTheWayOutStillRuns) {
  VirtualPc vpc(testpc::with_tail("E"));
  pc::Machine& m = *vpc.machine;
  // Taken before the run, so that the vectors found afterwards can be compared with what the
  // program was given.
  pc::FarPtr vector24 = m.vector(0x24), vectorF0 = m.vector(0xF0), vector08 = m.vector(0x08);
  vpc.faults.free_errors = {7};
  EXPECT_EQ(vpc.run().exit_code, 0);
  auto rows = vpc.screen_rows();
  // Exactly one row may hold the message: a failure met while already leaving must not start the
  // exit over and report again.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "DOS memory-arena error"), 1);
  EXPECT_EQ(vpc.keyboard.waits, 0);
  // Each later step ran once: cursor shown, vectors and break checking given back.
  EXPECT_EQ(vpc.events_of(pc::DisplayEvent::Kind::cursor_shape).back().shape, 0x0607);
  EXPECT_EQ(m.vector(0x08), vector08);
  EXPECT_EQ(m.vector(0xF0), vectorF0);
  EXPECT_EQ(m.vector(0x24), vector24);
  EXPECT_TRUE(m.dos.break_checking);
  // Bit 0 of the interrupt mask at port 21h belongs to the timer; it must be clear or the system
  // clock would stand still after the program.
  EXPECT_EQ(m.pic.read(0x21) & 0x01, 0);
  EXPECT_EQ(m.speaker_gate.read() & 0x03, 0);
}

// Version 2.0 lies below the required 2.10. The message goes where standard output points, as
// other reports do, but no key prompt follows even on the console.
TEST(ErrorExit, DosBelow210ShowsOnlyItsMessageAndTouchesNothing) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    pc::Config config = testpc::with_tail("SOS");
    config.dos.major = 2;
    config.dos.minor = 0;
    config.video.cursor_row = 4;
    VirtualPc vpc(config);
    if (redirected) vpc.handles.info[1] = testpc::kFileInfo;
    pc::FarPtr vector24 = vpc.machine->vector(0x24);
    EXPECT_EQ(vpc.run().exit_code, 0);
    if (redirected) {
      EXPECT_EQ(vpc.handles.text(), "\r\nRequires DOS 2.10 or later\r\n");
    } else {
      // The cursor starts on row 5, so the leading line end puts the message on row 6 and the
      // closing one leaves row 7 empty.
      EXPECT_EQ(rows_from(vpc, 5, 3), (std::vector<std::string>{"", "Requires DOS 2.10 or later", ""}));
    }
    EXPECT_EQ(vpc.keyboard.waits, 0);
    EXPECT_TRUE(vpc.machine->dos.break_checking);
    EXPECT_EQ(vpc.machine->vector(0x24), vector24);
    EXPECT_EQ(vpc.machine->speaker_gate.read() & 0x03, 0);
  }
}

}  // namespace
