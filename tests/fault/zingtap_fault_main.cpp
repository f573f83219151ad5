// The program as shipped, but for a fault chosen in the environment; only tests build this.
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "tests/support/fault_injection.h"

int main(int argc, char** argv) {
  const char* fault = std::getenv(faulttest::kFaultVariable);
  if (!fault || !*fault) return app::run(argc, argv);
  return app::run(argc, argv, [fault](pc::Machine& m) {
    if (!faulttest::apply_fault(m, fault)) {
      std::fprintf(stderr, "unknown fault: %s\n", fault);
      std::exit(2);
    }
  });
}
