#pragma once
// A write(2) on standard output that fails as a real device would, for the fault binary only.
#include <string_view>

namespace faulttest {

// "stdout-write:N:ERRNO" fails the Nth write(2) on descriptor 1 (counted from 1) with that errno
// (a name such as EIO, or a number); "stdout-write:N+:ERRNO" fails it and every one after it.
// False for a name of another form.
bool arm_failing_write(std::string_view name);
// "real-fault:SIGNAME:N": the Nth write(2) to a terminal (standard error left out) is a fault of
// the program's own there, on the thread that writes: SIGSEGV (a bad access), SIGILL (an
// invalid instruction), SIGTRAP (a breakpoint), SIGFPE (a division by zero). False for a name of
// another form, or a fault this machine cannot make.
bool arm_real_fault(std::string_view name);

}  // namespace faulttest
