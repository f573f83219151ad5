// Must not compile: a host binding that reaches into the machine instead of its ports.
#include "pc/host_ports.h"
#include "pc/machine.h"
