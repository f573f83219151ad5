/*
 * Carries out the guest's port, interrupt and memory accesses on the device models that the
 * machine owns. Interrupts of both kinds read a vector from guest memory and look up its linear
 * address among the bound handlers, so a program that rewrites a vector redirects later calls.
 * Hardware requests enter only at safe points, and only halting moves the clock. A run ends when
 * an exception from DOS unwinds the program's entry.
 */
#include "pc/machine.h"

#include <stdexcept>

namespace pc {

namespace {
Machine* g_current = nullptr;

// Where the BIOS and DOS keep the routines behind their vectors.
constexpr FarPtr kBiosTimer{0xF000, 0xFEA5};
constexpr FarPtr kBiosVideo{0xF000, 0xF065};
constexpr FarPtr kBiosIret{0xF000, 0xFF53};
constexpr FarPtr kDosInt20{0x0070, 0x0100};
constexpr FarPtr kDosInt21{0x0070, 0x0110};
constexpr FarPtr kDosInt24{0x0070, 0x0120};
constexpr uint16_t kDisplayFirst = 0xB000, kDisplayEnd = 0xC000;  // segments

bool in_display(uint32_t a) { return a >= (kDisplayFirst << 4u) && a < (kDisplayEnd << 4u); }
}  // namespace

Machine& machine() {
  if (!g_current) throw std::logic_error("guest code ran outside a machine");
  return *g_current;
}
bool has_machine() { return g_current != nullptr; }

// The fill with IRET comes first because the specific vectors then overwrite their entries; a
// vector nobody takes over still leads to a bound handler that does nothing.
Machine::Machine(const Config& cfg, HostPorts ports)
    : config(cfg), host(ports), speaker_gate(pit, ports.speaker), video(*this), dos(*this, cfg) {
  // Every vector starts at an IRET, as after the BIOS's power-on.
  for (int n = 0; n < 256; ++n) set_vector(static_cast<uint8_t>(n), kBiosIret);
  bind(kBiosIret, [](Regs&) {});
  bind(kBiosTimer, [this](Regs& r) { bios_timer_tick(r); });
  set_vector(0x08, kBiosTimer);
  bind(kBiosVideo, [this](Regs& r) { video.int10(r); });
  set_vector(0x10, kBiosVideo);
  bind(kDosInt20, [this](Regs& r) { dos.int20(r); });
  set_vector(0x20, kDosInt20);
  bind(kDosInt21, [this](Regs& r) { dos.int21(r); });
  set_vector(0x21, kDosInt21);
  // DOS's own critical-error handler fails the call.
  bind(kDosInt24, [](Regs& r) { r.ax.set_lo(3); });
  set_vector(0x24, kDosInt24);

  pit.channel0_reload_at_half_cycle = cfg.channel0_reload_at_half_cycle;
  video.power_on(cfg.video);
  dos.boot(cfg);
}

Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
}

// The previous machine is remembered and put back on every way out, so runs can nest. An entry
// that simply returns raises a logic error, which takes the catch-all path to the caller.
RunResult Machine::run(ProgramEntry entry) {
  Machine* outer = g_current;
  g_current = this;
  RunResult result;
  try {
    const uint16_t psp = dos.psp_segment();
    entry(EntryRegs{.cs = program_code_segment(), .ds = psp, .es = psp});
    throw std::logic_error("the program returned without ending through DOS");
  } catch (const ProcessExit& exit) {
    result.exit_code = exit.exit_code;
    result.dos1_exit = exit.dos1_exit;
    result.end_clocks = now_clocks;
  } catch (...) {
    g_current = outer;
    throw;
  }
  g_current = outer;
  return result;
}

void Machine::out8(uint16_t port, uint8_t value) {
  safe_point();
  switch (port) {
    case 0x20:
    case 0x21:
      pic.write(port, value);
      break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      // A wave comes back only when the write changed channel 2's output; channel 0 writes never
      // reach the speaker.
      if (auto wave = pit.write(port, value, now_clocks)) speaker_gate.channel2_changed(*wave, now_clocks);
      break;
    case 0x61:
      speaker_gate.write(value, now_clocks);
      break;
    default:
      break;  // nothing answers there
  }
  safe_point();  // an end of interrupt or an unmask may let a waiting request in
}

uint8_t Machine::in8(uint16_t port) {
  safe_point();
  switch (port) {
    case 0x20:
    case 0x21:
      return pic.read(port);
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      return pit.read(port, now_clocks);
    case 0x61:
      return speaker_gate.read();
    default:
      return 0xFF;
  }
}

void Machine::software_interrupt(uint8_t n, Regs& regs) {
  safe_point();
  FarPtr target = vector(n);
  auto it = handlers_.find(target.linear());
  bool saved_if = interrupt_flag;
  // The handler runs with interrupts off, so safe points inside it take nothing unless it enables
  // them itself. Whatever it leaves in the flag is replaced by the caller's value.
  interrupt_flag = false;  // INT clears IF; IRET gives it back
  if (it != handlers_.end()) it->second(regs);
  interrupt_flag = saved_if;
  safe_point();
}

void Machine::sti() {
  interrupt_flag = true;
  safe_point();
}

void Machine::halt() {
  if (!interrupt_flag) throw std::logic_error("HLT with interrupts disabled never wakes");
  safe_point();
  uint64_t t = pit.next_irq0_after(now_clocks);
  if (t == kNever) throw std::logic_error("HLT with the system timer stopped never wakes");
  host.clock.advance_to(t);
  now_clocks = t;
  // The request can still be held off here, by mask bit 0 or by a timer interrupt in service
  // without its EOI.
  pic.request(0);
  if (!pic.deliverable()) throw std::logic_error("HLT with the timer interrupt held off never wakes");
  safe_point();
}

void Machine::safe_point() {
  // A handler that sends no EOI leaves its IRQ in service, which makes this test false for it and
  // lower priorities, so the loop ends.
  while (interrupt_flag && pic.deliverable()) {
    auto irq = pic.acknowledge();
    if (!irq) break;
    deliver_hardware_interrupt(*irq);
  }
}

void Machine::deliver_hardware_interrupt(int irq) {
  // The handler gets registers of its own, so the interrupted code's values survive. IRQ 0 goes
  // through vector 08h.
  Regs regs;
  FarPtr target = vector(static_cast<uint8_t>(0x08 + irq));
  auto it = handlers_.find(target.linear());
  bool saved_if = interrupt_flag;
  interrupt_flag = false;
  if (it != handlers_.end()) it->second(regs);
  interrupt_flag = saved_if;
}

void Machine::bios_timer_tick(Regs&) {
  uint32_t ticks = memory.read32(bda::kTickCount) + 1;
  // A stored count of 1800AFh becomes 0 here and sets the midnight flag.
  if (ticks >= 0x1800B0) {  // a day of ticks
    ticks = 0;
    memory.write8(bda::kMidnight, 1);
  }
  memory.write32(bda::kTickCount, ticks);
  // Without this EOI, IRQ 0 would stay in service and block every later tick.
  pic.write(0x20, 0x20);
}

void Machine::write8(uint32_t a, uint8_t v) {
  memory.write8(a, v);
  // The store comes first, so the display code finds the new value in memory.
  if (in_display(a)) video.memory_written(a);
}

void Machine::write16(uint32_t a, uint16_t v) {
  memory.write16(a, v);
  if (in_display(a)) video.memory_written(a);
}

// The offset is the low word: INT 21h has its offset at 84h and its segment at 86h.
FarPtr Machine::vector(uint8_t n) const {
  uint32_t a = static_cast<uint32_t>(n) * 4;
  return FarPtr{memory.read16(a + 2), memory.read16(a)};
}

void Machine::set_vector(uint8_t n, FarPtr p) {
  uint32_t a = static_cast<uint32_t>(n) * 4;
  memory.write16(a, p.offset);
  memory.write16(a + 2, p.segment);
}

void Machine::bind(FarPtr address, Handler handler) {
  handlers_[address.linear()] = std::move(handler);
}

// Returns a copy, which a later rebinding leaves intact; test it before calling, since an empty
// one throws.
Handler Machine::bound_at(FarPtr address) const {
  auto it = handlers_.find(address.linear());
  return it == handlers_.end() ? Handler{} : it->second;
}

uint16_t Machine::program_code_segment() const {
  return static_cast<uint16_t>(config.dos.psp_segment + 0x10);
}

// Asking again for the same routine gives the same address. New ones are 10h apart: 0100h, then
// 0110h.
FarPtr Machine::code_address(void (*routine)(Regs&)) {
  auto it = routine_addresses_.find(routine);
  if (it != routine_addresses_.end()) return it->second;
  FarPtr p{program_code_segment(), next_routine_offset_};
  next_routine_offset_ = static_cast<uint16_t>(next_routine_offset_ + 0x10);
  routine_addresses_[routine] = p;
  bind(p, [routine](Regs& r) { routine(r); });
  return p;
}

}  // namespace pc
