#include "ntshim/accounts/nfs_user_entries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

using kvt::test::Call;
using kvt::test::FailingCall;

// Names and uids no account of the machine has.
constexpr char kKept[] = "kvtnfskept";
constexpr std::uint32_t kKeptUid = 3900001;
constexpr char kNew[] = "kvtnfsnew";
constexpr std::uint32_t kNewUid = 3900002;

NfsUserEntry entryOf(const char* name, std::uint32_t uid) {
  NfsUserEntry e;
  std::memset(&e, 0, sizeof e);
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.uid = uid;
  e.gid = uid;
  return e;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class NfsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::canonical(dir_.path()).string();
    store_ = folder_ + "/nfs_user_entries";
    ::setenv("KVT_NFS_USER_ENTRIES", store_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KVT_NFS_USER_ENTRIES"); }

  kvt::test::TempDir dir_{"kvt_nfs."};
  std::string folder_;
  std::string store_;
};

TEST_F(NfsStore, MissingStoreIsEmptyAndTakesEntries) {
  NfsUserEntry found;
  EXPECT_EQ(get_user_entry_file_by_name(kNew, &found), 0);
  const NfsUserEntry e = entryOf(kNew, kNewUid);
  ASSERT_EQ(add_user_entry_file(&e), 1);
  ASSERT_EQ(get_user_entry_file_by_uid(kNewUid, &found), 1);
  EXPECT_STREQ(found.name, kNew);
  EXPECT_EQ(del_user_entry_file(&e), 1);
  EXPECT_EQ(get_user_entry_file_by_name(kNew, &found), 0);
}

// A change whose open, read, write, sync or rename fails reports nothing done, and the
// store keeps every entry it had: a store that could not be read is never rewritten.
TEST_F(NfsStore, FailedCallLosesNoEntry) {
  const NfsUserEntry kept = entryOf(kKept, kKeptUid);
  const NfsUserEntry other = entryOf(kNew, kNewUid);
  ASSERT_EQ(add_user_entry_file(&kept), 1);
  const std::string before = contentOf(store_);
  struct Case {
    Call call;
    int error;
    bool onStore;  // the store's own name, else everything in its folder
  } const cases[] = {
      {Call::kOpen, EMFILE, true}, {Call::kOpen, EACCES, true}, {Call::kRead, EIO, true},
      {Call::kWrite, ENOSPC, false}, {Call::kSync, EIO, false}, {Call::kRename, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kvt::test::callName(c.call)) + " " + std::strerror(c.error));
    {
      FailingCall failing(c.call, c.onStore ? store_ : folder_, c.error);
      EXPECT_EQ(add_user_entry_file(&other), 0);
      EXPECT_GT(failing.failed(), 0);
    }
    EXPECT_EQ(contentOf(store_), before);
    if (c.call == Call::kOpen || c.call == Call::kRead) {
      // Removing needs no write to fail once the store cannot be read.
      FailingCall failing(c.call, store_, c.error);
      EXPECT_EQ(del_user_entry_file(&kept), 0);
    }
    EXPECT_EQ(contentOf(store_), before);
    NfsUserEntry found;
    EXPECT_EQ(get_user_entry_file_by_name(kKept, &found), 1);
    EXPECT_EQ(get_user_entry_file_by_name(kNew, &found), 0);
  }
  // Nothing was left beside the store either.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "nfs_user_entries" || name == "nfs_user_entries.lock") << name;
  }
}

}  // namespace
}  // namespace ntshim
