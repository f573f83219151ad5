#pragma once
// The virtual PC: one CPU flow, memory with the interrupt vector table, the timer, the interrupt
// controller, the speaker, BIOS video and DOS. Virtual time moves only when the guest halts to
// wait for an interrupt; the timer interrupt is delivered at safe points, that is whenever the
// guest enters the PC interface (guest.h) while it is due and interrupts are enabled.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "pc/bios_video.h"
#include "pc/config.h"
#include "pc/dos.h"
#include "pc/host_ports.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/regs.h"
#include "pc/speaker_gate.h"

namespace pc {

using Handler = std::function<void(Regs&)>;

// Thrown by DOS when the program ends (function 4Ch, INT 20h); caught by Machine::run.
struct ProcessExit {
  uint8_t exit_code = 0;
  bool dos1_exit = false;  // ended through INT 20h
};

struct RunResult {
  uint8_t exit_code = 0;
  bool dos1_exit = false;
  uint64_t end_clocks = 0;  // virtual time at the end
};

// A program's entry: it is called with the registers DOS sets up for it.
using ProgramEntry = void (*)(const EntryRegs& entry);

// The ends of the PC that lead outside it.
struct HostPorts {
  Clock& clock;
  DisplaySink& display;
  Handles& handles;
  Keyboard& keyboard;
  Speaker& speaker;
};

class Machine {
 public:
  Machine(const Config& config, HostPorts host);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs a program entry on this machine until it ends through DOS.
  RunResult run(ProgramEntry entry);

  // --- what the guest's instructions do (reached through guest.h) ---
  void out8(uint16_t port, uint8_t value);
  uint8_t in8(uint16_t port);
  void software_interrupt(uint8_t vector, Regs& regs);
  void cli() { interrupt_flag = false; }
  void sti();
  // HLT: wait for the next interrupt; virtual time moves to it.
  void halt();
  // Take a due interrupt if interrupts are enabled.
  void safe_point();

  // Memory as the guest sees it; stores into display memory reach the display.
  uint8_t read8(uint32_t linear) const { return memory.read8(linear); }
  uint16_t read16(uint32_t linear) const { return memory.read16(linear); }
  void write8(uint32_t linear, uint8_t value);
  void write16(uint32_t linear, uint16_t value);

  FarPtr vector(uint8_t n) const;
  void set_vector(uint8_t n, FarPtr p);

  // Code addresses: a far address bound to a handler of ours, so that vectors hold real
  // addresses and copying a vector's four bytes copies the handler.
  void bind(FarPtr address, Handler handler);
  // The code bound at an address, empty when there is none: what a resident handler that takes
  // over a vector calls to pass a call on to the handler it replaced.
  Handler bound_at(FarPtr address) const;
  // A stable address in the program's code segment for a guest routine.
  FarPtr code_address(void (*routine)(Regs&));
  uint16_t program_code_segment() const;

  // --- state, open to tests ---
  const Config config;
  HostPorts host;
  Memory memory;
  Pic pic;
  Pit pit;
  SpeakerGate speaker_gate;
  BiosVideo video;
  Dos dos;
  uint64_t now_clocks = 0;
  bool interrupt_flag = true;

 private:
  void deliver_hardware_interrupt(int irq);
  void bios_timer_tick(Regs& regs);

  std::unordered_map<uint32_t, Handler> handlers_;
  std::unordered_map<void (*)(Regs&), FarPtr> routine_addresses_;
  uint16_t next_routine_offset_ = 0x0100;
};

// The machine the guest runs on; set by Machine::run for the length of the run.
Machine& machine();
bool has_machine();

}  // namespace pc
