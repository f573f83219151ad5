// Must not compile: a host binding reaching into the program by a path relative to itself.
#include "../../services/text.h"
