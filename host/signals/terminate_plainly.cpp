// What std::terminate does in the program: one line, then abort, which meets the last resort
// (last_resort.cpp) as any abort does. The C++ library's default handler says as much, but it
// names the exception's type and for that links in the library's demangler: 49 KB of the binary,
// resident with the rest of it, for a way out that a correct run never takes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void say(const char* text) {
  ssize_t ignored = ::write(2, text, std::strlen(text));
  (void)ignored;
}

[[noreturn]] void terminate_plainly() noexcept {
  say("zingtap: internal error: terminate called");
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      say(": ");
      say(x.what());
    } catch (...) {
    }
  }
  say("\n");
  std::abort();
}

}  // namespace

// The library's own handler variable (its ABI, which std::terminate reads), defined here so that
// the library's definition, and with it the default handler, is not linked. The executable's link
// asks for this object by that name.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terminate_plainly;
}  // namespace __cxxabiv1
