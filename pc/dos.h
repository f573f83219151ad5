#pragma once
// DOS as the program sees it through INT 21h and INT 20h. Each group of functions lives in a
// file of its own (dos_*.cpp); this class holds DOS's state.
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/config.h"
#include "pc/host_ports.h"
#include "pc/regs.h"

namespace pc {

class Machine;

// DOS error codes returned in AX with carry set.
namespace dos_error {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kArenaTrashed = 7;
constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
}  // namespace dos_error

// DOS's memory arena: a chain of blocks in paragraphs.
struct MemoryBlock {
  uint16_t segment = 0;     // first paragraph of the block's data
  uint16_t paragraphs = 0;
  bool owned = false;
};

class Dos {
 public:
  Dos(Machine& m, const Config& config) : m_(m), config_(config.dos) {}
  // Sets up the PSP with the command tail, the program's memory block and DOS's vectors.
  void boot(const Config& config);
  void int21(Regs& regs);
  void int20(Regs& regs);

  // --- state, open to tests ---
  bool break_checking = true;
  std::vector<MemoryBlock> arena;
  uint16_t psp_segment() const { return config_.psp_segment; }
  // The extended error of the last failure (function 59h).
  uint16_t extended_error = 0;

  // Raise a critical error (INT 24h) for a failed write and act on the handler's answer.
  // Returns true when the write is to be retried.
  bool critical_error(const WriteResult& failure);

 private:
  // Process and system (dos_process.cpp): 30h, 4Ch, INT 20h, PSP.
  void get_version(Regs& r);
  [[noreturn]] void terminate(Regs& r);
  // Vectors and break (dos_vectors.cpp): 25h, 35h, 33h.
  void set_vector(Regs& r);
  void get_vector(Regs& r);
  void break_setting(Regs& r);
  // Handles (dos_handles.cpp): 40h, 44h.
  void write_handle(Regs& r);
  void ioctl(Regs& r);
  // Memory (dos_memory.cpp): 48h, 49h, 4Ah.
  void allocate(Regs& r);
  void free_block(Regs& r);
  void resize(Regs& r);
  // Character I/O and errors (dos_console.cpp): 06h, 0Ch, 0Dh, 59h.
  void direct_console_io(Regs& r);
  void flush_and_read(Regs& r);
  void disk_reset(Regs& r);
  void get_extended_error(Regs& r);

  // One byte to standard output's device: the screen through the BIOS, or the host handle.
  bool output_byte(uint16_t handle, uint8_t byte);

  Machine& m_;
  DosConfig config_;
};

}  // namespace pc
