// Must not compile: a program file that reaches for the emulator instead of the PC interface.
#include "pc/guest.h"
#include "pc/machine.h"
