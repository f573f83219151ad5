#pragma once
// Faults a test build of the program can be started with, named in ZINGTAP_TEST_FAULT.
#include <string_view>

#include "tests/support/injected_faults.h"

namespace faulttest {

constexpr const char* kFaultVariable = "ZINGTAP_TEST_FAULT";

// Fills in the faults that make the named one strike; false for a name it does not know.
//   out-of-memory   DOS has no block for the tone queue, twice: run-time error 7 at start-up
//   arena-at-start  DOS finds its memory arena damaged when the block is asked for: 9803h
//   arena-at-exit   the same when the block is given back at the end: 9803h during the exit
//   host-out-of-memory  the host's own memory runs out as the first element is shown
// (The fault binary also takes "stdout-write:N:ERRNO": see tests/fault/failing_write.h.)
bool fault_named(std::string_view name, testpc::Faults& faults);

}  // namespace faulttest
