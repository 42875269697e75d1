/*
 * Tests ResourceFile mostly without a real file. Text goes in through addResourceLines and the
 * text from getFileText is compared, which covers splitting, trimming, duplicates and order in one
 * step. Further tests cover look-up, change and removal by name, and a load whose file does not
 * exist.
 */
#include "migration/resource_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string textOf(const char* input) {
  ResourceFile file("unused", nullptr, nullptr, nullptr);
  file.addResourceLines(input);
  KVTString text;
  // Starts at 1 so that the check below proves getFileText sets it to 0.
  int rc = 1;
  EXPECT_EQ(file.getFileText(rc, text), 0);
  EXPECT_EQ(rc, 0);
  return std::string(static_cast<char*>(text), text.length());
}

struct NormaliseCase {
  const char* input;
  const char* expected;
};

class ResourceFileNormalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(ResourceFileNormalise, BuildsTheSortedText) {
  EXPECT_EQ(textOf(GetParam().input), GetParam().expected);
}

// Names sort by length before bytes: in the last case mwm*fontList has 12 characters, the next two
// have 14 and are ordered by "b" before "u", and the Login name has 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceFileNormalise,
    testing::Values(
        NormaliseCase{"", ""}, NormaliseCase{"\n \n\t\n", ""},
        // Outer blanks go, inner ones stay; only the first colon separates.
        NormaliseCase{"  a name  :   some  value  \n", "a name: some  value\n"},
        NormaliseCase{"time: 12:30:00\npath: C:\\x\n", "path: C:\\x\ntime: 12:30:00\n"},
        NormaliseCase{": no name\nno colon\n", ""},
        // A comment line with a colon is a resource whose name holds the comment mark.
        NormaliseCase{"! note: kept\nb: 1\n", "b: 1\n! note: kept\n"},
        NormaliseCase{"a: first\na: second\n", "a: first\n"},
        NormaliseCase{"empty:\nfull: x\n", "full: x\n"},
        NormaliseCase{"a: 1\r\nb: 2\r\n", "a: 1\nb: 2\n"},
        NormaliseCase{"Login*TaskButtons*fontList: f\nmwm*useIconBox: T\nmwm*fontList: f\n"
                      "mwm*background: b",
                      "mwm*fontList: f\nmwm*background: b\nmwm*useIconBox: T\n"
                      "Login*TaskButtons*fontList: f\n"}));

TEST(ResourceFile, LooksUpChangesAndRemovesByExactName) {
  ResourceFile file("unused", nullptr, nullptr, nullptr);
  file.addResourceLines("Name: v\nempty:\n");
  EXPECT_EQ(file.getResourceValue("Name"), "v");
  // Letter case counts, so this name is absent and reads as empty, just as the stored empty value
  // does in the next check.
  EXPECT_EQ(file.getResourceValue("name"), "");
  EXPECT_EQ(file.getResourceValue("empty"), "");
  EXPECT_EQ(file.setResourceValue("Name", "w"), 1);
  EXPECT_EQ(file.getResourceValue("Name"), "w");
  EXPECT_EQ(file.deleteResource("absent"), 0);
  EXPECT_EQ(file.deleteResource("Name"), 1);
  EXPECT_EQ(file.getResourceValue("Name"), "");
}

TEST(ResourceFile, MissingFileIsAnOpenFailure) {
  ResourceFile file(KVT_TEST_BINARY_DIR "/no/such/pref", nullptr, nullptr, nullptr);
  // Starts at 0, so a non-zero value afterwards must come from the failed open.
  int rc = 0;
  EXPECT_EQ(file.readResourceData(rc), 10);
  EXPECT_NE(rc, 0);
}

}  // namespace
