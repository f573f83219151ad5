// Must not compile: a host binding that reaches into the program.
#include "services/frame/frame.h"
