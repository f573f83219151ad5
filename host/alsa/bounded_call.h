#pragma once
// A call into a sound library that may wait on something outside the process without end (a
// plugin waiting on a sound server that is stopped): made on a thread of its own, and waited for
// at most a bound, with signals heard meanwhile. The program's own flow stays on its one thread;
// the other only ever runs the library call.
#include <cstdint>
#include <functional>

#include "host/time/os_time.h"

namespace host::sound {

// True with the call's result once it returned within limit_ns. False when it did not: the
// thread is left to it, and whatever the call uses must then outlive the process's use of it
// (the caller gives the device up and never calls into it again). The wait is time's; a signal
// that comes in is left for the caller's loop, after the call.
bool call_within(OsTime& time, uint64_t limit_ns, std::function<int()> call, int& result);

}  // namespace host::sound
