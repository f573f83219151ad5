/*
 * Builds the simulated machine on the fakes, runs code on it and reads the results back. Runs
 * enter through start_program or through guest_entry, which wraps a test's own body. The screen
 * readers take the layout from the BIOS data area and the characters from display memory at each
 * call, so they show the machine's present state, while events_of filters what the display fake
 * logged.
 */
#include "tests/support/virtual_pc.h"

#include "pc/guest.h"
#include "pc/memory.h"
#include "sender/sender.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace testpc {

VirtualPc::VirtualPc(const pc::Config& config) {
  machine = std::make_unique<pc::Machine>(config, pc::HostPorts{clock, display, handles, keyboard, speaker});
  inject_faults(*machine, faults);
}

pc::RunResult VirtualPc::run() { return machine->run(&start_program); }

namespace {
// Carries the body to guest_entry, which receives only the entry registers; it is set just for the
// length of the run.
const std::function<void()>* g_guest_body = nullptr;

void guest_entry(const pc::EntryRegs& entry) {
  // These records are globals that outlive a machine, so an earlier run's values must go before
  // the body starts.
  frame_state = FrameState{};
  console_state = ConsoleState{};
  tone_state = ToneState{};
  pattern_table = PatternTable{};
  frame_state.psp_segment = entry.ds;
  frame_state.code_segment = entry.cs;
  (*g_guest_body)();
  pc::Regs r;
  // AH 4Ch ends the program, with AL 0 as its exit code.
  r.ax.x = 0x4C00;
  pc::int86(0x21, r);
}
}  // namespace

pc::RunResult VirtualPc::run_guest(const std::function<void()>& body) {
  g_guest_body = &body;
  pc::RunResult result = machine->run(&guest_entry);
  g_guest_body = nullptr;
  return result;
}

namespace {
// Rows and columns count from 1, two bytes a cell: row 2, column 3 of 80 on page 0 lies 2 * (80 +
// 2) = 164 bytes in.
uint32_t cell_address(const pc::Machine& m, int row, int col, int page) {
  uint16_t segment = pc::display_segment_of_mode(m.memory.read8(pc::bda::kVideoMode));
  uint16_t columns = m.memory.read16(pc::bda::kColumns);
  if (columns == 0) columns = 80;
  uint16_t page_size = m.memory.read16(pc::bda::kPageSize);
  return pc::linear(segment, 0) + static_cast<uint32_t>(page) * page_size +
         2u * static_cast<uint32_t>((row - 1) * columns + (col - 1));
}
}  // namespace

uint8_t VirtualPc::cell_char(int row, int col, int page) const {
  return machine->memory.read8(cell_address(*machine, row, col, page));
}
uint8_t VirtualPc::cell_attr(int row, int col, int page) const {
  return machine->memory.read8(cell_address(*machine, row, col, page) + 1);
}
std::string VirtualPc::row_text(int row, int page) const {
  uint16_t columns = machine->memory.read16(pc::bda::kColumns);
  if (columns == 0) columns = 80;
  std::string s;
  for (int c = 1; c <= columns; ++c) s += static_cast<char>(cell_char(row, c, page));
  return s;
}

std::vector<std::string> VirtualPc::screen_rows(int page) const {
  uint8_t rows = machine->memory.read8(pc::bda::kRowsMinusOne);
  int n = rows ? rows + 1 : 25;
  std::vector<std::string> out;
  for (int r = 1; r <= n; ++r) {
    std::string s = row_text(r, page);
    // For an all-blank row npos + 1 wraps to 0, which empties the string.
    s.erase(s.find_last_not_of(' ') + 1);
    out.push_back(s);
  }
  return out;
}

uint16_t VirtualPc::bios_cursor_word(int page) const {
  return machine->memory.read16(pc::bda::kCursor + 2u * static_cast<uint32_t>(page));
}

std::vector<pc::DisplayEvent> VirtualPc::events_of(pc::DisplayEvent::Kind kind) const {
  std::vector<pc::DisplayEvent> out;
  for (const auto& e : display.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

void take_critical_errors() {
  pc::Regs r;
  // AH 25h sets the vector numbered in AL, from DS:DX.
  r.ax.x = 0x2524;
  const pc::FarPtr h = pc::code_address(&critical_error_handler);
  r.ds = h.segment;
  r.dx.x = h.offset;
  pc::int86(0x21, r);
}

pc::Config with_tail(const std::string& tail) {
  pc::Config c;
  c.command_tail = tail;
  return c;
}

}  // namespace testpc
