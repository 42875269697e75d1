/*
 * Turns a function name into an address, opening the library on the first look-up.
 */
#include "ntshim/lazy_library.h"

#include <dlfcn.h>

namespace ntshim {

void* LazyLibrary::symbol(const char* name) {
  std::call_once(once_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_GLOBAL); });
  if (void* found = ::dlsym(RTLD_DEFAULT, name); found != nullptr) return found;
  // A failed open is not retried: handle_ stays null and only the process is searched.
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace ntshim
