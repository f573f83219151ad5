// Must not compile: the program reaching the host's ports by a path relative to itself.
#include "pc/guest.h"
#include "../../pc/host_ports.h"
