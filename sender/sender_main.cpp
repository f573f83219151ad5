// TODO(console helper)
#include "sender/sender.h"
#include "services/frame/frame.h"

void sender_main() { end_program(); }
