#pragma once
// A small file read whole, without waiting on it: a FIFO's open would wait for a writer and a
// device could be read without end, so only a regular file is read, and only up to a limit.
#include <cstddef>
#include <string>

namespace host {

enum class SmallFile { whole, absent, too_long, not_a_file };

// A name that is there but is no regular file (a directory, a FIFO, a device).
bool there_but_not_a_file(const std::string& path);

// out: the bytes read (cleared first; past the limit, what was read so far).
SmallFile read_small_file(const std::string& path, size_t limit, std::string& out);

}  // namespace host
