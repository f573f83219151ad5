// TODO(console helper)
#include "sender/sender.h"

Text command_tail() { return {}; }
