#include "tests/support/virtual_pc.h"

#include "pc/memory.h"
#include "services/frame/frame.h"

namespace testpc {

VirtualPc::VirtualPc(const pc::Config& config) {
  machine = std::make_unique<pc::Machine>(config, pc::HostPorts{clock, display, handles, keyboard});
}

pc::RunResult VirtualPc::run() { return machine->run(&start_program); }

namespace {
uint32_t cell_address(const pc::Machine& m, int row, int col, int page) {
  uint16_t segment = m.config.video.mode == 7 || m.memory.read8(pc::bda::kVideoMode) == 7 ? 0xB000 : 0xB800;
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

pc::Config with_tail(const std::string& tail) {
  pc::Config c;
  c.command_tail = tail;
  return c;
}

}  // namespace testpc
