#pragma once
// The whole program on a virtual PC with a simulated clock, and fakes for every host port that
// log what reached them and when.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/render/speaker_timeline.h"
#include "pc/machine.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/injected_faults.h"

namespace testpc {

constexpr uint16_t kConsoleInfo = 0x80D3;  // CON: character device, console input and output
constexpr uint16_t kFileInfo = 0x0002;     // a file on drive C
constexpr uint16_t kNulInfo = 0x8084;      // NUL: a character device that is not the console

struct FakeClock : pc::Clock {
  // Far past the longest run a test makes (the longest command tail sends 70 s of sound): a
  // program whose time goes on past it has hung in a wait, and is ended there.
  static constexpr uint64_t kBoundClocks = 10 * 60 * uint64_t{pc::kClocksPerSecond};
  uint64_t now = 0;
  uint64_t advances = 0;
  void advance_to(uint64_t t) override {
    if (t > kBoundClocks)
      bounded::overdue_on_clock("the program was still running after 10 minutes of virtual time");
    now = t;
    ++advances;
  }
};

struct FakeDisplay : pc::DisplaySink {
  std::vector<pc::DisplayEvent> events;
  // Called for each event as it happens, for tests that look at the machine at that moment.
  std::function<void(const pc::DisplayEvent&)> on_event;
  void display_event(const pc::DisplayEvent& e) override {
    events.push_back(e);
    if (on_event) on_event(e);
  }
};

// Logs every change the PC reports of its speaker, and keeps them as the host would, as segments.
struct FakeSpeaker : pc::Speaker {
  std::vector<pc::SpeakerChange> changes;
  host::sound::SpeakerTimeline timeline;
  void speaker_changed(const pc::SpeakerChange& c) override {
    changes.push_back(c);
    timeline.speaker_changed(c);
  }
};

struct StreamByte {
  uint8_t byte;
  uint64_t time_clocks;
};

struct FakeHandles : pc::Handles {
  uint16_t info[2] = {kConsoleInfo, kConsoleInfo};
  std::vector<StreamByte> written;  // bytes on handle 1 that were not the console
  // Decides the outcome of each write; by default every byte is written.
  std::function<pc::WriteResult(uint8_t byte, size_t index)> outcome;
  size_t attempts = 0;

  uint16_t device_info(uint16_t handle) override { return handle < 2 ? info[handle] : 0; }
  pc::WriteResult write_byte(uint16_t, uint8_t byte, uint64_t t) override {
    pc::WriteResult r;
    if (outcome) r = outcome(byte, attempts);
    ++attempts;
    if (r.outcome == pc::WriteResult::Outcome::written) written.push_back({byte, t});
    return r;
  }
  std::string text() const {
    std::string s;
    for (auto& b : written) s += static_cast<char>(b.byte);
    return s;
  }
};

struct FakeKeyboard : pc::Keyboard {
  std::deque<uint8_t> typed;  // keys waiting in the buffer
  int flushes = 0;
  int waits = 0;
  std::vector<uint8_t> read;
  void flush() override {
    ++flushes;
    typed.clear();
  }
  uint8_t wait_key() override {
    ++waits;
    uint8_t k = typed.empty() ? 13 : typed.front();
    if (!typed.empty()) typed.pop_front();
    read.push_back(k);
    return k;
  }
};

// One PC with its fakes. Build it, adjust the machine's state if a test needs to, then run.
struct VirtualPc {
  explicit VirtualPc(const pc::Config& config = pc::Config{});
  pc::RunResult run();  // runs the program from start_program
  // Runs a piece of guest code on this machine as a program of its own, which ends through
  // DOS after it. The sender's and services' records start as the loader leaves them, with the
  // program segment prefix recorded.
  pc::RunResult run_guest(const std::function<void()>& body);

  FakeClock clock;
  FakeDisplay display;
  FakeHandles handles;
  FakeKeyboard keyboard;
  FakeSpeaker speaker;
  // What goes wrong inside the machine: none until a test arranges it.
  Faults faults;
  std::unique_ptr<pc::Machine> machine;

  // Display memory of a page: the characters of a row (1-based), trailing blanks kept.
  std::string row_text(int row, int page = 0) const;
  uint8_t cell_char(int row, int col, int page = 0) const;
  uint8_t cell_attr(int row, int col, int page = 0) const;
  // Every row of a page, trailing blanks removed.
  std::vector<std::string> screen_rows(int page = 0) const;
  uint16_t bios_cursor_word(int page = 0) const;
  // Display events of one kind, in order.
  std::vector<pc::DisplayEvent> events_of(pc::DisplayEvent::Kind kind) const;
};

// Guest code: INT 24h points at the program's critical-error handler, set through DOS as the
// program's start-up sets it.
void take_critical_errors();

// A configuration for a message typed after the program's name.
pc::Config with_tail(const std::string& tail);

}  // namespace testpc
