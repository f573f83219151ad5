// The program as shipped, with a fault chosen in the environment; only tests build this.
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "host/signals/signals.h"
#include "pc/machine.h"
#include "services/frame/frame.h"
#include "tests/fault/failing_write.h"
#include "tests/support/fault_injection.h"

namespace {

testpc::Faults g_faults;

// Loaded ahead of the program as a resident one would be: takes the vectors, then starts it.
void program_with_faults(const pc::EntryRegs& entry) {
  testpc::inject_faults(pc::machine(), g_faults);
  start_program(entry);
}

}  // namespace

int main(int argc, char** argv) {
  host::signals::hold_until_installed();  // as the shipped program's main does
  const char* fault = std::getenv(faulttest::kFaultVariable);
  if (!fault || !*fault) return app::run(argc, argv);
  // A failing standard output or a fault of the host's own is not the PC's: the program runs as
  // shipped.
  if (faulttest::arm_failing_write(fault) || faulttest::arm_real_fault(fault)) return app::run(argc, argv);
  if (!faulttest::fault_named(fault, g_faults)) {
    std::fprintf(stderr, "unknown fault: %s\n", fault);
    return 2;
  }
  return app::run(argc, argv, &program_with_faults);
}
