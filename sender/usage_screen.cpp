// TODO(console helper)
#include "sender/sender.h"
#include "services/frame/frame.h"

void show_usage() { end_program(); }
