// TODO(tone helper)
#include "sender/sender.h"
#include "services/frame/frame.h"

void transmit_message() { end_program(); }
