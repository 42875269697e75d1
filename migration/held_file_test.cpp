#include "migration/held_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_test_support.h"
#include "ntshim/rewrite/pending_file.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using kvt::test::KillAt;

using filetest::listNames;
using filetest::readBytes;

// A page's save of a file of the folder, by its path.
void pageSave(const std::string& path, const std::string& text) {
  ntshim::PendingFile p(path);
  ASSERT_EQ(p.create(0644), 0);
  ASSERT_EQ(p.writeAll(text), 0);
  ASSERT_EQ(p.commit(), 0);
}

// With files without a name and with the named form other file systems get.
class ReplaceEntryTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ntshim::allowUnnamedPendingFiles(GetParam()); }
  void TearDown() override { ntshim::allowUnnamedPendingFiles(true); }

  kvt::test::TempDir temp_{"kvt_held_"};
  std::string dir_ = temp_.path();
};

// A run killed while it replaces a file of a folder leaves that file as it was, and
// whatever it left beside it goes at the next page save in that folder, whichever
// file that save writes, even after the folder was found clean before the run.
TEST_P(ReplaceEntryTest, WhatAKilledRunLeftGoesWithTheNextSaveInTheFolder) {
  const std::string stored = dir_ + "/store.txt";
  const std::string other = dir_ + "/other.txt";
  std::ofstream(stored, std::ios::binary) << "old";
  const std::string big(1 << 20, 'n');
  for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace}) {
    SCOPED_TRACE(kvt::test::killAtName(at));
    pageSave(other, "before");
    const int status = kvt::test::runKilledWriter(
        [&] {
          const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          const int model = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
          if (folder < 0 || model < 0) ::_exit(3);
          // Killed before it returns; a return is the writer not killed where planned.
          (void)replaceEntry(folder, "store.txt", model, big);
        },
        at, big.size() / 2);
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
    EXPECT_EQ(readBytes(stored), "old");

    pageSave(other, "after");
    EXPECT_EQ(readBytes(other), "after");
    EXPECT_EQ(listNames(dir_), (std::vector<std::string>{"other.txt", "store.txt"}));
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, ReplaceEntryTest, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
