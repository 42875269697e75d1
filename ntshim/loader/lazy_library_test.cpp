#include "ntshim/loader/lazy_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <unistd.h>

namespace ntshim {
namespace {

TEST(LazyLibraryTest, FindsFunctionsOfTheLibraryAndOfTheProcess) {
  struct Case {
    const char* soname;
    const char* function;
    bool found;
  };
  const Case cases[] = {
      {"libacl.so.1", "acl_init", true},            // opened on demand
      {"libacl.so.1", "getpid", true},              // already in the process
      {"libacl.so.1", "no_such_function_kvt", false},
      {"libkvt-no-such-library.so.9", "no_such_function_kvt", false},
      {"libkvt-no-such-library.so.9", "getpid", true},
  };
  for (const Case& c : cases) {
    LazyLibrary library(c.soname);
    EXPECT_EQ(library.function<void()>(c.function) != nullptr, c.found)
        << c.soname << " " << c.function;
  }
}

TEST(LazyLibraryTest, FunctionsFoundAreTheRealOnes) {
  LazyLibrary library("libacl.so.1");
  auto* init = library.function<decltype(::acl_init)>("acl_init");
  auto* release = library.function<decltype(::acl_free)>("acl_free");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(release, nullptr);
  acl_t acl = init(3);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(release(acl), 0);
  EXPECT_EQ(library.function<decltype(::getpid)>("getpid")(), ::getpid());
}

// A function is kept after the first look-up. Its library must then stay loaded even
// when the code that loaded it closes it, or the kept address would point nowhere.
TEST(LazyLibraryTest, AFunctionKeptOutlivesWhoeverLoadedItsLibrary) {
  constexpr const char* kOther = "libpam.so.0";
  if (::dlopen(kOther, RTLD_NOW | RTLD_NOLOAD) != nullptr) GTEST_SKIP() << kOther << " is linked in";
  void* other = ::dlopen(kOther, RTLD_NOW | RTLD_GLOBAL);
  if (other == nullptr) GTEST_SKIP() << kOther << " is not installed";
  LazyLibrary library("libkvt-no-such-library.so.9");
  using Strerror = const char*(void*, int);
  auto* first = library.function<Strerror>("pam_strerror");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(library.function<Strerror>("pam_strerror"), first);
  ::dlclose(other);
  EXPECT_NE(::dlopen(kOther, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library went away";
  EXPECT_NE(first(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace ntshim
