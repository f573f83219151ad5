#include "tests/support/fault_injection.h"

#include "pc/machine.h"

namespace faulttest {

bool apply_fault(pc::Machine& m, std::string_view name) {
  if (name == "out-of-memory") {
    m.dos.inject_allocate_errors = {pc::dos_error::kNotEnoughMemory, pc::dos_error::kNotEnoughMemory};
  } else if (name == "arena-at-start") {
    m.dos.inject_allocate_errors = {pc::dos_error::kArenaTrashed};
  } else if (name == "arena-at-exit") {
    m.dos.inject_free_errors = {pc::dos_error::kArenaTrashed};
  } else {
    return false;
  }
  return true;
}

}  // namespace faulttest
