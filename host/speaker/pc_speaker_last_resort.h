#pragma once
// The tone off when the process dies of a fault of its own (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS), or of one of those sent to it. Those cannot wait for the normal flow, and the driver would hold the tone on after
// the process is gone: the handler only writes one record to the device and gives the signal
// back to whoever handled it before. Every other way out turns the tone off in the normal flow.
namespace host::sound {

// From now on a fault writes the tone off to fd (one device at a time).
void arm_tone_off_on_fault(int fd);
// Before fd is closed: its number may be given to something else.
void disarm_tone_off_on_fault(int fd);

}  // namespace host::sound
