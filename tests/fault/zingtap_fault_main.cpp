// The program as shipped, with a fault chosen in the environment; only tests build this.
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "host/signals/signals.h"
#include "pc/config.h"
#include "tests/fault/failing_write.h"
#include "tests/support/fault_injection.h"

int main(int argc, char** argv) {
  host::signals::hold_until_installed();  // as the shipped program's main does
  const char* fault = std::getenv(faulttest::kFaultVariable);
  if (!fault || !*fault) return app::run(argc, argv);
  // A failing standard output is the host's, not the PC's: the program runs as shipped.
  if (faulttest::arm_failing_write(fault)) return app::run(argc, argv);
  pc::Faults faults;
  if (!faulttest::fault_named(fault, faults)) {
    std::fprintf(stderr, "unknown fault: %s\n", fault);
    return 2;
  }
  return app::run(argc, argv, &faults);
}
