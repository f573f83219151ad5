// The C++ library's last words on an uncaught exception name its type. Demangling that name
// would link in 37 KB of demangler that the process maps and never runs otherwise; the mangled
// name tells a developer the same. Only the program's own link takes this in place of the
// library's (by the linker's --wrap).
#include <cstddef>

extern "C" char* __wrap___cxa_demangle(const char*, char*, size_t*, int* status) {
  if (status) *status = -2;  // "not a name it can demangle": the name is printed as it is
  return nullptr;
}
