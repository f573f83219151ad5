#pragma once
// Faults a test arranges inside the PC, put in the way a resident program would: handlers that
// take over DOS's vector (21h) and the BIOS video vector (10h), strike when a fault is due and
// otherwise pass the call on to the handler they replaced. The machine itself knows nothing of
// them.
#include <cstdint>
#include <vector>

#include "pc/host_ports.h"

namespace pc {
class Machine;
}

namespace testpc {

// What a test arranges to go wrong, and what DOS did about it. Each fault strikes once, in order.
struct Faults {
  std::vector<uint16_t> allocate_errors;        // function 48h fails with these DOS errors
  std::vector<uint16_t> free_errors;            // function 49h
  std::vector<pc::WriteResult> reset_failures;  // buffer writes that fail during function 0Dh
  bool host_memory_runs_out = false;            // std::bad_alloc as the first output hides the cursor
  // Seen:
  int disk_resets = 0;                     // function 0Dh calls
  std::vector<uint8_t> critical_answers;   // what a vector 24h handler answered DOS, in order
};

// Takes over the machine's vectors 21h and 10h before its program runs. The faults are the
// caller's and must live as long as the machine. Answers are noted from DOS's own critical-error
// handler and from every one installed through function 25h; a handler that does not return to
// DOS answers nothing.
void inject_faults(pc::Machine& machine, Faults& faults);

}  // namespace testpc
