#include "tests/support/injected_faults.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>

#include "pc/dos.h"
#include "pc/machine.h"

namespace testpc {
namespace {

// Where the resident handlers are bound: below DOS's own, clear of the addresses tests bind.
constexpr pc::FarPtr kDosEntry{0x0090, 0x0000};
constexpr pc::FarPtr kVideoEntry{0x0090, 0x0010};

struct Resident {
  pc::Machine& machine;
  Faults& faults;
  pc::Handler dos;    // what vector 21h held before
  pc::Handler video;  // what vector 10h held before
  std::set<uint32_t> watched;  // critical-error handlers whose answers are noted
};

uint16_t largest_free(const std::vector<pc::MemoryBlock>& arena) {
  uint16_t largest = 0;
  for (const pc::MemoryBlock& b : arena)
    if (!b.owned) largest = std::max(largest, b.paragraphs);
  return largest;
}

// DOS's answer to a call that fails: the error in AX, and for a want of memory the most it has.
bool strike(std::vector<uint16_t>& errors, pc::Regs& r, const pc::Machine& m) {
  if (errors.empty()) return false;
  const uint16_t e = errors.front();
  errors.erase(errors.begin());
  r.ax.x = e;
  r.carry = true;
  if (e == pc::dos_error::kNotEnoughMemory) r.bx.x = largest_free(m.dos.arena);
  return true;
}

void watch_critical_handler(Resident& res, pc::FarPtr at) {
  pc::Handler handler = res.machine.bound_at(at);
  if (!handler || !res.watched.insert(at.linear()).second) return;
  Faults& faults = res.faults;
  res.machine.bind(at, [handler, &faults](pc::Regs& r) {
    handler(r);
    faults.critical_answers.push_back(r.al());
  });
}

void dos_call(Resident& res, pc::Regs& r) {
  Faults& f = res.faults;
  switch (r.ah()) {
    case 0x48:
      if (strike(f.allocate_errors, r, res.machine)) return;
      break;
    case 0x49:
      if (strike(f.free_errors, r, res.machine)) return;
      break;
    case 0x0D: {
      ++f.disk_resets;
      res.dos(r);
      // The buffers DOS writes out now fail as a handle's write would.
      std::vector<pc::WriteResult> failures;
      failures.swap(f.reset_failures);
      for (const pc::WriteResult& w : failures) res.machine.dos.critical_error(w);
      return;
    }
    case 0x25:
      if (r.al() == 0x24) {
        const pc::FarPtr handler{r.ds, r.dx.x};
        res.dos(r);
        watch_critical_handler(res, handler);
        return;
      }
      break;
    default:
      break;
  }
  res.dos(r);
}

}  // namespace

void inject_faults(pc::Machine& m, Faults& faults) {
  auto res = std::make_shared<Resident>(
      Resident{m, faults, m.bound_at(m.vector(0x21)), m.bound_at(m.vector(0x10)), {}});
  watch_critical_handler(*res, m.vector(0x24));
  m.bind(kDosEntry, [res](pc::Regs& r) { dos_call(*res, r); });
  m.set_vector(0x21, kDosEntry);
  m.bind(kVideoEntry, [res](pc::Regs& r) {
    if (r.ah() == 0x01 && res->faults.host_memory_runs_out) throw std::bad_alloc();
    res->video(r);
  });
  m.set_vector(0x10, kVideoEntry);
}

}  // namespace testpc
