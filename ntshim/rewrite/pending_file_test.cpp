#include "ntshim/rewrite/pending_file.h"

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ntshim/acl/file_acl.h"
#include "tests/support/kvt_access_list.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

namespace fs = std::filesystem;
using kvt::test::KillAt;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs `work` in a child process; where it calls its argument, the child waits while
// the parent runs `whilePaused`, then goes on. True when the child got there and
// `work` then returned true.
bool runPausedInChild(const std::function<bool(const std::function<void()>&)>& work,
                      const std::function<void()>& whilePaused) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return false;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto pause = [&] {
      char c = 'y';
      if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) ::_exit(2);
    };
    ::_exit(work(pause) ? 0 : 1);
  }
  // Only the child's ends stay open, so a child that ends without pausing is seen.
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  bool paused = ::read(ready[0], &c, 1) == 1;
  if (paused) {
    whilePaused();
    paused = ::write(release[1], &c, 1) == 1;
  }
  ::close(ready[0]);
  ::close(release[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return paused && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every test runs with files without a name (where the file system has them) and with
// the named form every other file system gets.
class PendingFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allowUnnamedPendingFiles(GetParam()); }
  void TearDown() override { allowUnnamedPendingFiles(true); }
  void put(const std::string& text) { std::ofstream(target_, std::ios::binary) << text; }

  // Kills a writer of a large content at `at` (inside a batch of the given durability,
  // when one is given): the target keeps its old content, and the next write replaces
  // it and leaves nothing else in the folder.
  void expectKilledWriterLeavesTheOldFile(KillAt at, const FolderSyncBatch::Durability* inBatch) {
    SCOPED_TRACE(kvt::test::killAtName(at));
    const std::string big(1 << 20, 'b');
    put("old");
    const int status = kvt::test::runKilledWriter(
        [&] {
          std::optional<FolderSyncBatch> batch;
          if (inBatch != nullptr) batch.emplace(*inBatch);
          PendingFile p(target_);
          if (p.create(0600) != 0 || p.writeAll(big) != 0) ::_exit(3);
          (void)p.commit();  // killed before it returns
          if (batch && batch->flush() != 0) ::_exit(4);
        },
        at, big.size() / 2);
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
    EXPECT_EQ(slurp(target_), "old");
    {
      std::optional<FolderSyncBatch> batch;
      if (inBatch != nullptr) batch.emplace(*inBatch);
      PendingFile next(target_);
      ASSERT_EQ(next.create(0600), 0);
      ASSERT_EQ(next.writeAll("next"), 0);
      ASSERT_EQ(next.commit(), 0);
      if (batch) {
        EXPECT_EQ(batch->flush(), 0);
      }
    }
    EXPECT_EQ(slurp(target_), "next");
    EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"store.txt"});
  }

  kvt::test::TempDir temp_{"kvt_pending_"};
  std::string dir_ = temp_.path();
  std::string target_ = dir_ + "/store.txt";
};

TEST_P(PendingFileTest, CommitReplacesAndDiscardKeepsTheTarget) {
  put("old");
  {
    PendingFile p(target_);
    ASSERT_EQ(p.create(0600), 0);
    if (!GetParam()) {
      EXPECT_FALSE(p.unnamed());
    }
    ASSERT_EQ(p.writeAll("half"), 0);
    p.discard();
    EXPECT_EQ(slurp(target_), "old");
    ASSERT_EQ(p.create(0600), 0);
    ASSERT_EQ(p.writeAll("dropped with its owner"), 0);
  }
  EXPECT_EQ(slurp(target_), "old");
  EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"store.txt"});

  PendingFile p(target_);
  ASSERT_EQ(p.create(0600), 0);
  ASSERT_EQ(p.writeAll(std::string(100000, 'n')), 0);
  EXPECT_EQ(slurp(target_), "old");  // nothing shows before commit
  ASSERT_EQ(p.commit(), 0);
  EXPECT_EQ(slurp(target_), std::string(100000, 'n'));
  EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"store.txt"});
  EXPECT_EQ(p.commit(), EBADF);  // committed once only
}

// A write whose create, write, sync or rename fails reports the failure, and the target
// keeps its content; nothing is left beside it. A folder sync that fails after the
// rename is reported too: the save is not known to be on disk.
TEST_P(PendingFileTest, AFailedCallIsReportedAndTheTargetKept) {
  const std::string folder = fs::canonical(dir_).string();
  const std::string target = folder + "/store.txt";
  const struct {
    kvt::test::Call call;
    int error;
    bool replaced;  // the failure comes after the rename
  } cases[] = {{kvt::test::Call::kOpen, EMFILE, false}, {kvt::test::Call::kWrite, ENOSPC, false},
               {kvt::test::Call::kWrite, EIO, false},   {kvt::test::Call::kSync, EIO, false},
               {kvt::test::Call::kRename, EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kvt::test::callName(c.call)) + " " + std::strerror(c.error));
    put("old");
    int rc = 0;
    {
      kvt::test::FailingCall failing(c.call, folder, c.error);
      PendingFile p(target);
      rc = p.createReplacing(0600);
      if (rc == 0) rc = p.writeAll("new");
      if (rc == 0) rc = p.commit();
      EXPECT_GT(failing.failed(), 0);
    }
    EXPECT_EQ(rc, c.error);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"store.txt"});
  }
  // The folder's sync alone fails: the content has its name, but the commit says so.
  put("old");
  PendingFile p(target);
  ASSERT_EQ(p.create(0600), 0);
  ASSERT_EQ(p.writeAll("new"), 0);
  ASSERT_EQ(p.sync(), 0);
  kvt::test::FailingCall failing(kvt::test::Call::kSync, folder, EIO);
  EXPECT_EQ(p.commit(), EIO);
}

TEST_P(PendingFileTest, ModeIsExactFromTheStartWhateverTheUmask) {
  const mode_t saved = ::umask(077);
  for (mode_t mode : {0600, 0640, 0644, 0400}) {
    PendingFile p(target_);
    ASSERT_EQ(p.create(mode), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(p.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    ASSERT_EQ(p.commit(), 0);
    EXPECT_EQ(modeOf(target_), mode);
  }
  ::umask(saved);
}

TEST_P(PendingFileTest, ReplacingKeepsModeAndAccessList) {
  put("old");
  ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
  const AclPrincipal reader{false, 54321};
  const int aclRc = kvt::test::applyAccessList(target_, {{reader, kAclRead, false}}, false);
  {
    PendingFile p(target_);
    ASSERT_EQ(p.createReplacing(0600), 0);
    ASSERT_EQ(p.writeAll("new"), 0);
    ASSERT_EQ(p.commit(), 0);
  }
  EXPECT_EQ(slurp(target_), "new");
  if (aclRc == 0) {
    std::vector<AclEntry> entries;
    ASSERT_EQ(readAccessList(target_, false, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].who, reader);
    EXPECT_EQ(entries[0].rights, static_cast<unsigned>(kAclRead));
  } else {
    EXPECT_EQ(modeOf(target_), 0640u);
  }

  fs::remove(target_);
  PendingFile fresh(target_);
  ASSERT_EQ(fresh.createReplacing(0604), 0);
  ASSERT_EQ(fresh.commit(), 0);
  EXPECT_EQ(modeOf(target_), 0604u);
}

// The rewrite looks at the target's own name: a link there (to another account's
// private file, to a set-user-id program) gives nothing of its file to the new one and
// is replaced by a file of the store's own, and the file it pointed to stays as it
// was, byte for byte, with its mode, owner and access list. Nor does a rewritten file
// keep a set-user or set-group bit.
TEST_P(PendingFileTest, ReplacingTakesNothingThroughALinkAndNoSetIdBits) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool link;
    mode_t mode;
    uid_t owner;
    mode_t expected;
  } cases[] = {
      {"a link to another account's private file", true, 0600, 54321, 0644},
      {"a link to a set-user-id program", true, 04755, 0, 0644},
      {"a set-user-id file", false, 04755, 0, 0755},
      {"a set-group-id file", false, 02640, 0, 0640},
  };
  const AclPrincipal reader{false, 54322};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(target_);
    const std::string pointedTo = dir_ + "/elsewhere";
    fs::remove(pointedTo);
    std::ofstream(c.link ? pointedTo : target_, std::ios::binary) << "theirs";
    const std::string& file = c.link ? pointedTo : target_;
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    }
    const int aclRc = c.link ? kvt::test::applyAccessList(file, {{reader, kAclRead, false}}, false) : -1;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.link) {
      ASSERT_EQ(::symlink(pointedTo.c_str(), target_.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(pointedTo.c_str(), &before) == 0, c.link);

    PendingFile p(target_);
    bool carried = true;
    ASSERT_EQ(p.createReplacing(0644, true, &carried), 0);
    EXPECT_EQ(carried, !c.link);
    ASSERT_EQ(p.writeAll("ours"), 0);
    ASSERT_EQ(p.commit(), 0);

    struct stat made {};
    ASSERT_EQ(::lstat(target_.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, c.expected) << std::oct << (made.st_mode & 07777);
    EXPECT_EQ(made.st_uid, c.link ? ::geteuid() : (root ? c.owner : ::geteuid()));
    EXPECT_EQ(slurp(target_), "ours");
    if (c.link) {
      std::vector<AclEntry> entries;
      EXPECT_FALSE(readAccessList(target_, false, entries) == 0 && !entries.empty());
      struct stat after {};
      ASSERT_EQ(::lstat(pointedTo.c_str(), &after), 0);
      EXPECT_EQ(slurp(pointedTo), "theirs");
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
      if (aclRc == 0) {
        ASSERT_EQ(readAccessList(pointedTo, false, entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].who, reader);
      }
    }
  }
}

// The folder's record says when a write must look for what a killed writer left: a
// folder swept once is not read again at each write (a name planted there without a
// note stays), and a writer killed with work under a name leaves its note, so the next
// write sweeps and leaves nothing but the target.
TEST_P(PendingFileTest, TheFoldersRecordSaysWhenToLookForAbandonedWork) {
  const auto write = [this](const std::string& text) {
    PendingFile p(target_);
    ASSERT_EQ(p.create(0600), 0);
    ASSERT_EQ(p.writeAll(text), 0);
    ASSERT_EQ(p.commit(), 0);
  };
  write("first");
  const std::string planted = dir_ + "/" + pendingNamePrefix(target_) + "Zz09aQ";
  std::ofstream(planted) << "left without a note";
  write("second");
  EXPECT_TRUE(fs::exists(planted));

  const int status = kvt::test::runKilledWriter(
      [this] {
        PendingFile p(target_);
        if (p.create(0600) != 0 || p.writeAll("lost") != 0) ::_exit(3);
        (void)p.commit();  // killed before it returns
      },
      KillAt::kBeforeReplace);
  ASSERT_TRUE(kvt::test::killedAsPlanned(status, KillAt::kBeforeReplace)) << status;
  EXPECT_EQ(folderNames(dir_).size(), 3u);
  write("third");
  EXPECT_EQ(folderNames(dir_), std::vector<std::string>{"store.txt"});
  EXPECT_EQ(slurp(target_), "third");
}

// While another process's writer is at work in the folder, its note says a sweep may
// be needed; this process sweeps the folder once for it, not at every write.
TEST_P(PendingFileTest, AFolderIsSweptOncePerProcessWhileItsRecordStays) {
  const std::string other = dir_ + "/other.txt";
  const std::string planted = dir_ + "/.third.txt.pending-Zz09aQ";
  const auto write = [&other] {
    PendingFile p(other);
    ASSERT_EQ(p.create(0600), 0);
    ASSERT_EQ(p.commit(), 0);
  };
  const bool done = runPausedInChild(
      [this](const std::function<void()>& pause) {
        allowUnnamedPendingFiles(false);
        PendingFile p(target_);
        if (p.create(0600) != 0 || p.writeAll("slow") != 0) return false;
        pause();
        return p.commit() == 0;
      },
      [&] {
        write();
        std::ofstream(planted) << "left";
        write();
        EXPECT_TRUE(fs::exists(planted));
      });
  EXPECT_TRUE(done);
  EXPECT_EQ(removeAbandonedWork(dir_), 1);
  EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"other.txt", "store.txt"}));
}

// A writer killed at any point leaves the old content; the next writer removes what
// the dead one left and its own commit leaves nothing but the target.
TEST_P(PendingFileTest, KilledWriterLeavesOldContentAndNoLastingPendingFile) {
  for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace})
    expectKilledWriterLeavesTheOldFile(at, nullptr);
}

TEST_P(PendingFileTest, SweepSparesTheWriterStillAtWork) {
  const bool done = runPausedInChild(
      [this](const std::function<void()>& pause) {
        PendingFile p(target_);
        if (p.create(0600) != 0 || p.writeAll("slow") != 0) return false;
        pause();
        return p.commit() == 0;
      },
      [this] {
        const auto before = folderNames(dir_);
        EXPECT_EQ(removeAbandonedPendingFiles(target_), 0);
        EXPECT_EQ(folderNames(dir_), before);
      });
  EXPECT_TRUE(done);
  EXPECT_EQ(slurp(target_), "slow");
}

TEST_P(PendingFileTest, SweepLeavesOtherFilesAlone) {
  // Names that only resemble a pending name, and another target's pending name.
  const std::vector<std::string> others = {
      "store.txt.pending-ABCDEF", ".store.txt.pending-ABCDEFG", ".store.txt.pending-ABC",
      ".other.txt.pending-ABCDEF", "store.txt1702000000"};
  for (const auto& n : others) std::ofstream(dir_ + "/" + n) << "x";
  EXPECT_EQ(removeAbandonedPendingFiles(target_), 0);
  std::ofstream(dir_ + "/" + pendingNamePrefix(target_) + "Zz09aQ") << "left by a dead writer";
  EXPECT_EQ(removeAbandonedPendingFiles(target_), 1);
  for (const auto& n : others) EXPECT_TRUE(fs::exists(dir_ + "/" + n)) << n;
}

// An early sync, a write after it, and folder syncs left to a batch (nested or not)
// change nothing of what each commit puts in place, or when.
TEST_P(PendingFileTest, EarlySyncAndBatchedFolderSyncsKeepEveryCommit) {
  const std::string second = dir_ + "/second.txt";
  put("old");
  {
    FolderSyncBatch outer;
    PendingFile a(target_);
    ASSERT_EQ(a.create(0600), 0);
    ASSERT_EQ(a.writeAll("synced "), 0);
    ASSERT_EQ(a.sync(), 0);
    ASSERT_EQ(a.writeAll("and written after"), 0);
    ASSERT_EQ(a.commit(), 0);
    EXPECT_EQ(slurp(target_), "synced and written after");
    {
      FolderSyncBatch inner;
      PendingFile b(second);
      ASSERT_EQ(b.create(0600), 0);
      ASSERT_EQ(b.writeAll("second"), 0);
      ASSERT_EQ(b.sync(), 0);
      ASSERT_EQ(b.commit(), 0);
      EXPECT_EQ(slurp(second), "second");
      EXPECT_EQ(inner.flush(), 0);
    }
    PendingFile c(target_);
    ASSERT_EQ(c.create(0600), 0);
    ASSERT_EQ(c.writeAll("last"), 0);
    ASSERT_EQ(c.commit(), 0);
    EXPECT_EQ(slurp(target_), "last");
    EXPECT_EQ(outer.flush(), 0);
  }
  EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"second.txt", "store.txt"}));
}

#ifndef NDEBUG
// A batch that ends with a commit no flush() covered belongs to a caller that would
// report the commit done without asking whether its folder reached the disk: such a
// caller ends its test at once.
TEST_P(PendingFileTest, BatchEndingWithACommitNoFlushCoveredIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FolderSyncBatch batch;
        PendingFile p(target_);
        if (p.create(0600) == 0 && p.writeAll("unchecked") == 0) static_cast<void>(p.commit());
      },
      "no flush\\(\\) covered");
  // A flush after the last commit covers it.
  FolderSyncBatch batch;
  PendingFile p(target_);
  ASSERT_EQ(p.create(0600), 0);
  ASSERT_EQ(p.writeAll("checked"), 0);
  ASSERT_EQ(p.commit(), 0);
  EXPECT_EQ(batch.flush(), 0);
}
#endif

// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// A batch of either durability holds a bounded number of descriptors however many
// folders are committed into, puts every commit in place, and a writer killed inside
// it leaves the target old or new, whole, and nothing that outlasts the next write.
TEST_P(PendingFileTest, BatchesHoldFewDescriptorsAndKeepWhatAKillLeaves) {
  struct Case {
    const char* name;
    FolderSyncBatch::Durability durability;
    std::size_t mostHeld;
  };
  const Case cases[] = {
      {"per file", FolderSyncBatch::Durability::kPerFile, kFolderSyncBatchLimit},
      {"per batch", FolderSyncBatch::Durability::kPerBatch, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvt::test::TempDir folders{"kvt_batch_"};
    const std::string base = folders.path() + "/f";
    const std::size_t before = openDescriptors();
    std::size_t most = 0;
    {
      FolderSyncBatch batch(c.durability);
      for (int i = 0; i < 3 * static_cast<int>(kFolderSyncBatchLimit); ++i) {
        const std::string folder = base + std::to_string(i);
        fs::create_directories(folder);
        {
          PendingFile p(folder + "/file");
          ASSERT_EQ(p.create(0600), 0);
          ASSERT_EQ(p.writeAll("content " + std::to_string(i)), 0);
          ASSERT_EQ(p.sync(), 0);
          ASSERT_EQ(p.commit(), 0);
        }
        most = std::max(most, openDescriptors() - before);
      }
      EXPECT_EQ(batch.flush(), 0);
    }
    EXPECT_LE(most, c.mostHeld);
    EXPECT_EQ(openDescriptors(), before);
    for (int i = 0; i < 3 * static_cast<int>(kFolderSyncBatchLimit); ++i)
      EXPECT_EQ(slurp(base + std::to_string(i) + "/file"), "content " + std::to_string(i));
    for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace})
      expectKilledWriterLeavesTheOldFile(at, &c.durability);
  }
}

// What a writer killed in another file's save left is removed at the next write into
// that folder, whichever file it writes; a live writer's work, and names that only
// resemble work names, stay.
TEST_P(PendingFileTest, NextWriteInTheFolderRemovesAbandonedWork) {
  const struct {
    const char* name;
    bool folder;
    bool removed;
  } entries[] = {
      {".other.txt.pending-Zz09aQ", false, true},
      {".b.pending-ABCDEF", false, true},
      {".alice.making-Ab12Cd", true, true},
      {"other.txt.pending-ABCDEF", false, false},  // not hidden: not one of ours
      {".other.txt.pending-ABCDEFG", false, false},
      {".c.pending-ABCDEF", true, false},    // a folder under a file's work name
      {".d.making-ABCDEF", false, false},    // a file under a folder's work name
      {".e.making-ABCDEF", true, false},     // holds something (below)
  };
  for (const auto& e : entries) {
    const std::string path = dir_ + "/" + e.name;
    if (e.folder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else {
      std::ofstream(path) << "left";
    }
  }
  std::ofstream(dir_ + "/.e.making-ABCDEF/kept") << "x";
  PendingFile p(target_);
  ASSERT_EQ(p.create(0600), 0);
  ASSERT_EQ(p.commit(), 0);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir_ + "/" + e.name), !e.removed) << e.name;
}

INSTANTIATE_TEST_SUITE_P(BothForms, PendingFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// The "access list" of these tests: a mode the folder is not made with.
int giveList(int work) { return ::fchmod(work, 0750) == 0 ? 0 : errno; }

class CompleteFolderTest : public ::testing::Test {
 protected:
  kvt::test::TempDir temp_{"kvt_folder_"};
  std::string dir_ = temp_.path();
  std::string path_ = dir_ + "/alice";
};

// Whichever step its maker is killed at, the folder's path holds nothing or the
// complete folder; the next maker finds it complete or makes it so, and what the
// killed one left under its work name is gone.
TEST_F(CompleteFolderTest, KilledMakerLeavesNoHalfMadeFolder) {
  for (PendingPoint at : {PendingPoint::kFolderMade, PendingPoint::kFolderPrepared}) {
    SCOPED_TRACE(at == PendingPoint::kFolderMade ? "before its list" : "before its rename");
    fs::remove_all(path_);
    const int status =
        // Killed before it returns.
        kvt::test::runKilledAtPoint([&] { (void)makeCompleteFolder(path_, 0700, giveList); }, at);
    ASSERT_TRUE(kvt::test::killedBySignal(status));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(folderNames(dir_).size(), 1u);  // the work folder, under a hidden name
    EXPECT_EQ(makeCompleteFolder(path_, 0700, giveList), 0);
    EXPECT_EQ(modeOf(path_), 0750u);
    EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"alice"}));
  }
  EXPECT_EQ(makeCompleteFolder(path_, 0700, giveList), EEXIST);
}

TEST_F(CompleteFolderTest, FailedListOrExistingPathLeavesNothingNew) {
  EXPECT_EQ(makeCompleteFolder(path_, 0700, [](int) { return EPERM; }), EPERM);
  EXPECT_TRUE(folderNames(dir_).empty());
  std::ofstream(path_) << "a file where the folder would go";
  EXPECT_EQ(makeCompleteFolder(path_, 0700, giveList), EEXIST);
  EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"alice"}));
  EXPECT_TRUE(fs::is_regular_file(path_));
}

// Two makers at once: the second finds the first's folder in place and leaves it.
TEST_F(CompleteFolderTest, FolderThatAppearsMeanwhileIsNotReplaced) {
  const int rc = makeCompleteFolder(path_, 0700, [this](int work) {
    EXPECT_EQ(::mkdir(path_.c_str(), 0755), 0);  // another maker got there first
    std::ofstream(path_ + "/theirs") << "x";
    return giveList(work);
  });
  EXPECT_EQ(rc, EEXIST);
  EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"alice"}));
  EXPECT_TRUE(fs::exists(path_ + "/theirs"));
}

// Every folder on the way to a file is asked for; one that is there already leaves its
// parent as it is, neither read for abandoned work nor given a record.
TEST_F(CompleteFolderTest, AFolderThatIsThereLeavesItsParentAlone) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  const std::string left = dir_ + "/.bob.making-Ab12Cd";
  ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);
  EXPECT_EQ(makeCompleteFolder(path_, 0700, giveList), EEXIST);
  EXPECT_TRUE(fs::exists(left));
  EXPECT_EQ(::listxattr(dir_.c_str(), nullptr, 0), 0);
}

// A maker still at work keeps its work folder through another process's sweep.
TEST_F(CompleteFolderTest, SweepSparesTheMakerStillAtWork) {
  const bool done = runPausedInChild(
      [this](const std::function<void()>& pause) {
        return makeCompleteFolder(path_, 0700, [&](int work) {
                 pause();
                 return giveList(work);
               }) == 0;
      },
      [this] {
        const auto before = folderNames(dir_);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(removeAbandonedWork(dir_), 0);
        EXPECT_EQ(folderNames(dir_), before);
      });
  EXPECT_TRUE(done);
  EXPECT_EQ(modeOf(path_), 0750u);
  EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"alice"}));
}

// The replacement a fatal-signal handler makes: the target is replaced whole with the
// mode asked for, a link at its name is replaced and not followed, and a name it cannot
// take (a folder there) leaves everything as it was and nothing behind.
TEST(PendingFileInHandler, ReplacesTheNameWholeOrLeavesAllAsItWas) {
  kvt::test::TempDir temp{"kvt_pending_"};
  const std::string dir = temp.path();
  std::ofstream(dir + "/elsewhere") << "not to be touched";
  const struct {
    const char* what;
    std::function<void(const std::string& target)> plant;
    int result;
    std::vector<std::string> left;
  } cases[] = {
      {"no file yet", [](const std::string&) {}, 0, {"dump", "elsewhere"}},
      {"an old file", [](const std::string& t) { std::ofstream(t) << "old"; }, 0, {"dump", "elsewhere"}},
      {"a link", [&](const std::string& t) { ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), t.c_str()), 0); },
       0, {"dump", "elsewhere"}},
      {"a folder", [](const std::string& t) { ASSERT_EQ(::mkdir(t.c_str(), 0700), 0); std::ofstream(t + "/x"); },
       EISDIR, {"dump", "elsewhere"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir + "/dump";
    fs::remove_all(target);
    c.plant(target);
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string content = "new content";
    const int rc = replaceFileInHandler(folder, "dump", 0640,
                                        [](int fd, void* text) {
                                          const auto& s = *static_cast<std::string*>(text);
                                          ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
                                        },
                                        &content);
    ::close(folder);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(folderNames(dir), c.left);
    EXPECT_EQ(slurp(dir + "/elsewhere"), "not to be touched");
    if (c.result == 0) {
      EXPECT_EQ(slurp(target), content);
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
  }
}

// A name as long as a folder takes (NAME_MAX) is replaced by the handler as PendingFile
// replaces it: the pending name keeps only the first part of a long name.
TEST(PendingFileInHandler, ALongNameIsReplacedAsPendingFileReplacesIt) {
  kvt::test::TempDir temp{"kvt_pending_"};
  const std::string dir = temp.path();
  const std::string name(NAME_MAX, 'n');
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::string content = "new content";
  const int rc = replaceFileInHandler(folder, name.c_str(), 0600,
                                      [](int fd, void* text) {
                                        const auto& s = *static_cast<std::string*>(text);
                                        ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
                                      },
                                      &content);
  ::close(folder);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(folderNames(dir), (std::vector<std::string>{name}));
  EXPECT_EQ(slurp(dir + "/" + name), content);
  EXPECT_LT(pendingNamePrefix(dir + "/" + name).size(), name.size());
}

}  // namespace
}  // namespace ntshim
