#pragma once
// A sound library is loaded only when its back-end is chosen, so a run pays neither the start-up
// time nor the memory of the libraries it does not play through (nor of any, for the usage
// screen or a WAV file).
#include <dlfcn.h>

#include <string>

namespace host::sound {

class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle_) dlclose(handle_);
  }

  // soname: the run-time name, e.g. "libasound.so.2". False with the loader's reason in why.
  // lazy: what the library loads besides binds each function at its first call rather than all
  // at once (a library linked to bind its own at once still does).
  bool open(const char* soname, std::string& why, bool lazy = false) {
    handle_ = dlopen(soname, (lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (!handle_) why = reason(soname);
    return handle_ != nullptr;
  }

  // Binds fn to the library's function of that name, with the type of its declaration.
  template <class F>
  bool bind(F*& fn, const char* name, std::string& why) {
    fn = reinterpret_cast<F*>(dlsym(handle_, name));
    if (!fn) why = reason(name);
    return fn != nullptr;
  }

 private:
  static std::string reason(const char* what) {
    const char* e = dlerror();
    return e ? e : std::string(what) + " not found";
  }
  void* handle_ = nullptr;
};

}  // namespace host::sound
