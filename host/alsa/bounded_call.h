#pragma once
// A call into a sound library that may wait on something outside the process without end (a
// plugin waiting on a sound server that is stopped): made on a thread of its own, and waited for
// at most a bound, with signals heard meanwhile. The program's own flow stays on its one thread;
// the other only ever runs the library call.
#include <cstdint>
#include <functional>

#include "host/time/os_time.h"

namespace host::sound {

// How a signal that comes in while the call is under way is taken: acted on at once where no
// hook can reach the device yet (while it is opened), else left for the caller's loop, after the
// call, since the device is the call's until it is back.
enum class Meanwhile { act, leave };

// True with the call's result once it returned within limit_ns. False when it did not: the
// thread is left to it, and whatever the call uses must then outlive the process's use of it
// (the caller gives the device up and never calls into it again). The wait is time's.
bool call_within(OsTime& time, uint64_t limit_ns, std::function<int()> call, int& result,
                 Meanwhile meanwhile = Meanwhile::leave);

}  // namespace host::sound
