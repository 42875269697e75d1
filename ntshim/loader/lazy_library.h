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
// A function found is kept, so later calls cost a table look-up instead of a search
// of every library in the process (tlld calls several per sign-on). The library that
// holds a kept function is held open for good, so the address stays valid even when
// whoever loaded that library closes it again.
//
// Objects are meant to live for the whole process (function-local statics); the
// library is never closed. Opening and look-ups are safe from several threads.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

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
  std::shared_mutex foundMutex_;
  std::unordered_map<std::string, void*> found_;  // by function name
};

}  // namespace ntshim
