#pragma once
// The tone off when the process dies of a fault (host/signals/last_resort.h), its own or one sent
// to it: the driver would hold the tone on after the process is gone. Every other way out turns
// the tone off in the normal flow.
namespace host::sound {

// From now on a fault writes the tone off to fd (one device at a time).
void arm_tone_off_on_fault(int fd);
// Before fd is closed: its number may be given to something else.
void disarm_tone_off_on_fault(int fd);

}  // namespace host::sound
