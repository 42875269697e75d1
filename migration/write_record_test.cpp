/*
 * Checks against real files in a temporary folder that the record, which holds one user's entries
 * at a time, still answers rightly when a run moves between users. The fixture lays down the
 * users' files and the record of a completed earlier run. The test opens that record, asks about
 * users in the parameter's order, notes one new write on the way, then ends the run and compares
 * the record byte for byte. The record's state is shared by the whole process, so TearDown closes
 * it even when an assertion ends the test early.
 */
#include "migration/write_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/file_test_support.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace record = migration_record;
using filetest::readBytes;

std::string entry(const std::string& content, const std::string& key) {
  // The NUL ends the entry, and is added as a one-character string because a "\0" literal would
  // append nothing.
  return record::digestOf(content) + ":" + std::to_string(content.size()) + " " + key + std::string(1, '\0');
}

// The record holds users' entries out of order, the system's among them and one of an
// earlier release (no size); the run asks about users in the order of each case.
struct Case {
  const char* name;
  std::vector<std::string> asked;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RecordOfUsers : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the record is root's alone";
    for (const char* user : {"a", "b", "c", "d", "e"}) {
      fs::create_directories(loc_ + "/userbase/users/" + user);
      std::ofstream(prefs(user), std::ios::binary) << (user == std::string("e") ? "own-e" : "run-" + std::string(user));
    }
    fs::create_directories(loc_ + "/userbase/home/a/NAV");
    std::ofstream(loc_ + "/userbase/home/a/NAV/bookmarks.html", std::ios::binary) << "home-a";
    std::ofstream(loc_ + "/next-b", std::ios::binary) << "next-b";
    // The two lines of user a stand together, so they load as one stretch. The closing "run ended"
    // keeps the run from counting as cut short.
    before_ = std::string("run begun") + '\0' + entry("run-c", "userbase/users/c/prefs.txt") +
              entry("sys", "prodbase/configs/x.kvt") + entry("run-a", "userbase/users/a/prefs.txt") +
              record::digestOf("home-a") + " userbase/home/a/NAV/bookmarks.html" + '\0' +
              entry("run-d", "userbase/users/d/prefs.txt") + entry("run-b", "userbase/users/b/prefs.txt") +
              "run ended" + '\0';
    std::ofstream(loc_ + "/MigrationRecord", std::ios::binary) << before_;
    // With access for others, open would replace the record and its entries would be gone.
    ASSERT_EQ(::chmod((loc_ + "/MigrationRecord").c_str(), 0600), 0);
  }
  void TearDown() override {
    record::close();
  }

  std::string prefs(const std::string& user) const { return loc_ + "/userbase/users/" + user + "/prefs.txt"; }

  kvt::test::TempDir temp_{"kvt_record_"};
  std::string loc_ = temp_.path();
  std::string before_;
};

// Whatever order the run asks in, each user's file is known by what the runs wrote there,
// an entry the run itself appended is known after it has gone on to other users, and
// the record keeps its lines as they were with the run's own after them.
TEST_P(RecordOfUsers, EveryUsersEntriesAreFoundInAnyOrder) {
  ASSERT_TRUE(record::open(loc_, false));
  const auto fd = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
  const int nextB = fd(loc_ + "/next-b");
  ASSERT_GE(nextB, 0);
  bool wrote = false;
  for (const std::string& user : GetParam().asked) {
    SCOPED_TRACE(user);
    const int there = fd(prefs(user));
    ASSERT_GE(there, 0);
    if (user == "e") {
      // "own-e" has no entry, so no recorded size matches and the file is kept.
      EXPECT_FALSE(record::mayReplace(prefs(user), there));
      EXPECT_EQ(record::verdictFor(prefs(user), there, record::digestOf("new"), 3), record::Verdict::kKeep);
    } else {
      EXPECT_TRUE(record::mayReplace(prefs(user), there));
      // "run-a" is 5 bytes and the wanted content 3, so only the recorded size gets the file read;
      // its digest then allows the write.
      EXPECT_EQ(record::verdictFor(prefs(user), there, record::digestOf("new"), 3), record::Verdict::kWrite);
      EXPECT_TRUE(record::heldAsWritten(prefs(user), there));
    }
    if (user == "a") {
      const int home = fd(loc_ + "/userbase/home/a/NAV/bookmarks.html");
      EXPECT_TRUE(record::heldAsWritten(loc_ + "/userbase/home/a/NAV/bookmarks.html", home));
      ::close(home);
    }
    if (user == "b" && !wrote) {
      // Only the entry is appended: prefs.txt still holds "run-b", which stays accepted beside
      // "next-b".
      EXPECT_TRUE(record::willWrite(prefs("b"), record::digestOf("next-b"), 6));
      wrote = true;
    }
    if (wrote) {
      EXPECT_TRUE(record::heldAsWritten(prefs("b"), nextB));
    }
    // Asking about zz also makes it the user held, so the next user's entries must be read from
    // the record again.
    EXPECT_FALSE(record::wroteAt(loc_ + "/userbase/users/zz/prefs.txt"));
    ::close(there);
  }
  ::close(nextB);
  // Must come before close, after which noteEnd returns true without writing.
  ASSERT_TRUE(record::noteEnd(true));
  record::close();
  EXPECT_EQ(readBytes(loc_ + "/MigrationRecord"), before_ + "run begun" + '\0' +
                                                      entry("next-b", "userbase/users/b/prefs.txt") + "run ended" +
                                                      '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RecordOfUsers,
    testing::Values(Case{"InOrder", {"a", "b", "c", "d", "e"}},
                    Case{"BackAndForth", {"d", "b", "e", "a", "c", "b", "a", "d"}},
                    Case{"BackToTheOneWritten", {"b", "c", "b", "a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
