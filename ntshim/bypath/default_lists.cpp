// A folder's default access list through its descriptor (default_lists.h).
#include "ntshim/bypath/default_lists.h"

#include <cerrno>
#include <string>

#include "ntshim/loader/lazy_library.h"

namespace bypath {
namespace {

// libacl is opened on first use, as file_acl.cpp opens it.
ntshim::LazyLibrary& libacl() {
  static ntshim::LazyLibrary library("libacl.so.1");
  return library;
}

std::string pathOf(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

template <typename F>
F* lookUp(const char* name) {
  F* fn = libacl().function<F>(name);
  if (fn == nullptr) errno = ENOSYS;
  return fn;
}

}  // namespace

acl_t defaultListOf(int folder) {
  auto* get = lookUp<decltype(::acl_get_file)>("acl_get_file");
  return get == nullptr || folder < 0 ? nullptr : get(pathOf(folder).c_str(), ACL_TYPE_DEFAULT);
}

int setDefaultListOf(int folder, acl_t list) {
  auto* set = lookUp<decltype(::acl_set_file)>("acl_set_file");
  return set == nullptr || folder < 0 ? -1 : set(pathOf(folder).c_str(), ACL_TYPE_DEFAULT, list);
}

int removeDefaultListOf(int folder) {
  auto* remove = lookUp<decltype(::acl_delete_def_file)>("acl_delete_def_file");
  return remove == nullptr || folder < 0 ? -1 : remove(pathOf(folder).c_str());
}

}  // namespace bypath
