/*
 * Translates a fault's name into settings in the caller's Faults, which the handlers bound by
 * inject_faults act on.
 */
#include "tests/support/fault_injection.h"

#include "pc/dos.h"

namespace faulttest {

bool fault_named(std::string_view name, testpc::Faults& faults) {
  if (name == "out-of-memory") {
    // Each failed call uses up one entry, so two allocations fail.
    faults.allocate_errors = {pc::dos_error::kNotEnoughMemory, pc::dos_error::kNotEnoughMemory};
  } else if (name == "arena-at-start") {
    faults.allocate_errors = {pc::dos_error::kArenaTrashed};
  } else if (name == "arena-at-exit") {
    faults.free_errors = {pc::dos_error::kArenaTrashed};
  } else if (name == "host-out-of-memory") {
    faults.host_memory_runs_out = true;
  } else {
    // An unknown name leaves faults unchanged.
    return false;
  }
  return true;
}

}  // namespace faulttest
