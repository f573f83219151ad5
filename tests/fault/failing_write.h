#pragma once
// A write(2) on standard output that fails as a real device would, for the fault binary only.
#include <string_view>

namespace faulttest {

// "stdout-write:N:ERRNO" fails the Nth write(2) on descriptor 1 (counted from 1) with that errno
// (a name such as EIO, or a number); "stdout-write:N+:ERRNO" fails it and every one after it.
// False for a name of another form.
bool arm_failing_write(std::string_view name);

}  // namespace faulttest
