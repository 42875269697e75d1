#include "ntshim/loader/lazy_library.h"

#include <dlfcn.h>

namespace ntshim {

namespace {

// True when the library that holds `function` is now held open for good (the
// program itself and the libraries it was linked with always are).
bool holdLibraryOf(void* function) {
  Dl_info where{};
  if (::dladdr(function, &where) == 0 || where.dli_fname == nullptr) return false;
  if (where.dli_fname[0] == '\0') return true;  // the program itself
  return ::dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

}  // namespace

void* LazyLibrary::symbol(const char* name) {
  {
    std::shared_lock lock(foundMutex_);
    if (auto it = found_.find(name); it != found_.end()) return it->second;
  }
  std::call_once(once_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_GLOBAL); });
  void* found = ::dlsym(RTLD_DEFAULT, name);
  if (found != nullptr) {
    // Kept only once its library cannot go away under the address.
    if (!holdLibraryOf(found)) return found;
  } else if (handle_ == nullptr || (found = ::dlsym(handle_, name)) == nullptr) {
    return nullptr;  // searched again next time
  }
  std::unique_lock lock(foundMutex_);
  return found_.emplace(name, found).first->second;
}

}  // namespace ntshim
