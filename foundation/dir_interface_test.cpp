// Directory listing: the one-star pattern rule, name order, rewinding.
#include "foundation/dir_interface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/file_test_support.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"

namespace {

class DirInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names stand out of byte order and cover the edges of the rule: case, leading and
    // trailing dots, a star inside a name, and a name too short for prefix and suffix to stay
    // apart.
    for (const char* name : {"c.tlt", "a.tlt", "b.TLT", ".hidden", "dot.", "ab", "abab", "axb*"}) {
      filetest::writeBytes(dir_ / name, "");
    }
    mkdir((dir_ / "sub").c_str(), 0700);
  }
  void TearDown() override { KVTNoKeyElement::cleanUp(); }

  // Opens once and reads the given number of times into one list, so later entries follow earlier
  // ones. The names are returned in list order, unsorted, so that callers check the order readDir
  // itself gives.
  std::vector<std::string> list(const std::string& pattern, int times = 1) {
    KVTString path(dir_.path().c_str());
    DirInterface lister(path, nullptr);
    int rc = -1;
    EXPECT_EQ(1, lister.openDir(rc));
    KVTElementList entries;
    for (int i = 0; i < times; ++i) {
      EXPECT_EQ(1, lister.readDir(&entries, rc, KVTString(pattern.c_str())));
      EXPECT_EQ(0, rc);
    }
    std::vector<std::string> names;
    KVTElementCursor cursor(entries);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      const KVTString& key = cursor.element()->getKey();
      names.emplace_back(static_cast<const char*>(key), key.length());
    }
    return names;
  }

  filetest::TempDir dir_;
};

using Names = std::vector<std::string>;

TEST_F(DirInterfaceTest, PatternRule) {
  const Names all = {".hidden", "a.tlt", "ab", "abab", "axb*", "b.TLT", "c.tlt", "dot.", "sub"};
  // An exact, empty or lone-star pattern drops the entries . and .. even when it is their own
  // name. A prefix or suffix lets them in: .* splits into the prefix . and an empty suffix, which
  // both names satisfy.
  struct {
    const char* pattern;
    Names expected;
  } table[] = {
      {"", all},
      {"*", all},
      {".", {}},
      {"..", {}},
      {".*", {".", "..", ".hidden"}},
      {"*.", {".", "..", "dot."}},
      {"*.tlt", {"a.tlt", "c.tlt"}},     // same case only
      {"a.tlt", {"a.tlt"}},
      {"ab*b", {"ab", "abab"}},          // prefix and suffix share the "b" of "ab"
      {"a*b*", {"axb*"}},                // the second star is an ordinary byte
      {"none*", {}},
  };
  for (const auto& row : table) EXPECT_EQ(row.expected, list(row.pattern)) << row.pattern;
}

TEST_F(DirInterfaceTest, EveryReadWalksTheFolderAgain) {
  // Each readDir sorts its own names and then rewinds, hence two sorted blocks and not a, a, c, c.
  // Without the rewind the second read would add nothing.
  EXPECT_EQ((Names{"a.tlt", "c.tlt", "a.tlt", "c.tlt"}), list("*.tlt", 2));
}

TEST_F(DirInterfaceTest, ClosedAndMissingFolders) {
  KVTString missing((dir_ / "none").c_str());
  DirInterface lister(missing, nullptr);
  KVTElementList entries;
  int rc = 0;
  EXPECT_EQ(1, lister.readDir(&entries, rc, KVTString("*")));  // nothing open: nothing added
  EXPECT_EQ(0, entries.numberOfElements());
  EXPECT_EQ(0, lister.openDir(rc));
  EXPECT_NE(0, rc);
  EXPECT_EQ(1, lister.closeDir(rc));
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(lister.getDirName() == missing);
}

TEST_F(DirInterfaceTest, BackslashSeparatedFolder) {
  // On a POSIX system a backslash is an ordinary byte of a name, so this opens only because
  // openDir puts the name through osPath first.
  KVTString path((dir_.path() + "\\sub").c_str());
  DirInterface lister(path, nullptr);
  int rc = -1;
  EXPECT_EQ(1, lister.openDir(rc));
  EXPECT_EQ(0, rc);
}

TEST_F(DirInterfaceTest, TheFolderNameIsConvertedAndTheEntriesAreNot) {
  filetest::writeBytes(dir_ / "sub/caf\xC3\xA9", "");
  Converter* toUtf8 = KVTFactory::createConverter("UTF-8", kKvtLatin1CodeSet);
  KVTString path((dir_.path() + "/sub").c_str());
  // No folder of this name exists, which does not matter: the constructor converts the name and
  // opens nothing.
  KVTString latin1((dir_.path() + "/s\xFC").c_str());
  DirInterface plain(path, toUtf8);
  EXPECT_TRUE(plain.getDirName() == path);
  DirInterface converted(latin1, toUtf8);
  EXPECT_EQ(dir_.path() + "/s\xC3\xBC", std::string(static_cast<const char*>(converted.getDirName())));
  EXPECT_EQ(dir_.path() + "/s\xFC", std::string(static_cast<const char*>(latin1)));  // caller's string kept

  int rc = -1;
  ASSERT_EQ(1, plain.openDir(rc));
  KVTElementList entries;
  ASSERT_EQ(1, plain.readDir(&entries, rc, KVTString("caf*")));
  ASSERT_EQ(1, entries.numberOfElements());
  KVTElementCursor cursor(entries);
  cursor.setToFirst();
  // Had the entry been converted too, its bytes C3 A9 would have been taken for two Latin-1
  // characters and become C3 83 C2 A9.
  EXPECT_TRUE(cursor.element()->getKey() == "caf\xC3\xA9");
  EXPECT_EQ(1, cursor.element()->keyMatched(KVTString("caf\xC3\xA9")));
  EXPECT_EQ(0, cursor.element()->keyMatched(KVTString("CAF\xC3\xA9")));
  // The listers are still alive here, but they used the converter only in their constructors and
  // keep no pointer to it.
  KVTFactory::deleteConverter(toUtf8);
}

}  // namespace
