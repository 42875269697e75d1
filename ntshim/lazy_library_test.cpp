/*
 * Checks look-ups with a real library and a missing one, first by whether a name is found, then by
 * calling what was found.
 */
#include "ntshim/lazy_library.h"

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
    // The address is only compared with null, never called, so void() can stand for any signature.
    EXPECT_EQ(library.function<void()>(c.function) != nullptr, c.found)
        << c.soname << " " << c.function;
  }
}

TEST(LazyLibraryTest, FunctionsFoundAreTheRealOnes) {
  LazyLibrary library("libacl.so.1");
  // decltype takes just the type from the header and does not evaluate acl_init, so this line
  // needs no link to libacl.
  auto* init = library.function<decltype(::acl_init)>("acl_init");
  auto* release = library.function<decltype(::acl_free)>("acl_free");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(release, nullptr);
  acl_t acl = init(3);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(release(acl), 0);
  EXPECT_EQ(library.function<decltype(::getpid)>("getpid")(), ::getpid());
}

}  // namespace
}  // namespace ntshim
