// LazyLibrary: a shared library a program opens the first time it needs one of its
// functions, rather than at every start.
//
// Each page is a process of its own, and most pages neither check a password nor
// write an access list; linking libpam (with libaudit and libcap-ng behind it) and
// libacl into every program made each of them map and relocate those libraries on
// every request. The account and access-list stand-ins reach those functions through
// a LazyLibrary instead, so only the paths that use them pay for them.
//
// A function is looked up in the whole process first (RTLD_DEFAULT), after the library
// has been opened with RTLD_GLOBAL, so a library preloaded in front of the real one
// (the test account wrappers) answers exactly as it would for a program linked
// against the library.
//
// Objects are meant to live for the whole process (function-local statics); the
// library is never closed. Opening and look-ups are safe from several threads.
#pragma once

#include <mutex>

namespace ntshim {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The function `name` of type F, or nullptr when neither the process nor the
  // library has it (the library missing, or no such function).
  template <typename F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  void* symbol(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
};

}  // namespace ntshim
