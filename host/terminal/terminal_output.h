#pragma once
// Writing to the terminal.
#include <string_view>

namespace host {

// Writes all of bytes to fd, waiting while it would block. A terminal that has gone away
// (hung up, closed) gets nothing more; there is nothing left to show the text on.
void write_to_terminal(int fd, std::string_view bytes);

}  // namespace host
