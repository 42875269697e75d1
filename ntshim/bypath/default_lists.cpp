// A folder's default access list through its descriptor (default_lists.h).
#include "ntshim/bypath/default_lists.h"

#include <cerrno>

#include "ntshim/fdpath/descriptor_path.h"
#include "ntshim/loader/lazy_library.h"

namespace bypath {
namespace {

// libacl is opened on first use, as file_acl.cpp opens it.
ntshim::LazyLibrary& libacl() {
  static ntshim::LazyLibrary library("libacl.so.1");
  return library;
}

// libacl's function `name` for a call on the folder descriptor `folder`: null, with
// errno saying why, when libacl lacks it (ENOSYS) or folder is no descriptor (EBADF).
template <typename F>
F* lookUp(const char* name, int folder) {
  F* fn = libacl().function<F>(name);
  if (fn == nullptr) {
    errno = ENOSYS;
  } else if (folder < 0) {
    errno = EBADF;
    fn = nullptr;
  }
  return fn;
}

}  // namespace

acl_t defaultListOf(int folder) {
  auto* get = lookUp<decltype(::acl_get_file)>("acl_get_file", folder);
  return get == nullptr ? nullptr : get(ntshim::DescriptorPath(folder).c_str(), ACL_TYPE_DEFAULT);
}

int setDefaultListOf(int folder, acl_t list) {
  auto* set = lookUp<decltype(::acl_set_file)>("acl_set_file", folder);
  return set == nullptr ? -1 : set(ntshim::DescriptorPath(folder).c_str(), ACL_TYPE_DEFAULT, list);
}

int removeDefaultListOf(int folder) {
  auto* remove = lookUp<decltype(::acl_delete_def_file)>("acl_delete_def_file", folder);
  return remove == nullptr ? -1 : remove(ntshim::DescriptorPath(folder).c_str());
}

}  // namespace bypath
