// The file implementation: the open contract, rewrites through the temporary file,
// readers and writers of other processes and accounts, deletion and access codes.
#include "foundation/kvt_file_impl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "foundation/file_test_support.h"
#include "foundation/kvt_message.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "tests/support/kvt_access_list.h"
#include "tests/support/kvt_immutable_file.h"
#include "tests/support/kvt_lock_holder.h"
#include "tests/support/kvt_killed_writer.h"

namespace {

using filetest::listNames;
using filetest::readBytes;
using filetest::TempDir;
using filetest::writeBytes;
using kvt::test::KillAt;

class PlatFileImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVT_REGISTRY", (dir_.path() + "-registry").c_str(), 1);  // never the machine's
    saved_ = KvtFileImpl::retryPolicy();
    KvtFileImpl::retryPolicy() = {3, 5};
  }
  void TearDown() override { KvtFileImpl::retryPolicy() = saved_; }

  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir_ / name;
    writeBytes(p, bytes);
    return p;
  }

  TempDir dir_;
  KvtFileImpl::RetryPolicy saved_;
};

struct Impl {
  explicit Impl(const std::string& path) : name(path.c_str()), impl(name) {}
  int open(int mode, int& rc, int existRule = 1) {
    return impl.openFile(mode, rc, existRule, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE);
  }
  KVTString name;
  KvtPlatFileImpl impl;
};

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

TEST_F(PlatFileImplTest, OpenContractForExistingAndMissingFiles) {
  struct Case {
    bool exists;
    int mode;
    int existRule;
    int result;
    int rc;
  } cases[] = {
      {true, 1, 2, 0, 16},  {true, 2, 2, 0, 16},  {true, 3, 2, 0, 16},
      {false, 1, 0, 0, 23}, {false, 2, 0, 0, 23}, {false, 3, 0, 0, 23},
      {false, 1, 1, 0, 24}, {false, 1, 2, 0, 24},
      {true, 1, 0, 1, 0},   {true, 2, 1, 1, 0},   {true, 3, 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::string p = dir_ / "f.txt";
    if (c.exists) writeBytes(p, "old");
    Impl f(p);
    int rc = -1;
    EXPECT_EQ(c.result, f.open(c.mode, rc, c.existRule)) << c.exists << c.mode << c.existRule;
    EXPECT_EQ(c.rc, rc) << c.exists << c.mode << c.existRule;
    f.impl.closeFileAbort(rc);
    unlink(p.c_str());
    EXPECT_EQ(std::vector<std::string>{}, listNames(dir_.path()));
  }
}

TEST_F(PlatFileImplTest, RewriteReplacesTheFileOnlyAtClose) {
  std::string p = file("a.kvt", "old text");
  Impl f(p);
  int rc = -1;
  ASSERT_EQ(1, f.open(3, rc));
  KVTString text("new\0bytes", 9);
  int written = 0;
  ASSERT_EQ(1, f.impl.writeFile(text, written, rc));
  EXPECT_EQ(9, written);
  EXPECT_EQ("old text", readBytes(p));
  int size = 0;
  ASSERT_EQ(1, f.impl.getFileSize(size, rc));
  EXPECT_EQ(8, size);  // the stored file's size until the close

  KVTString old;
  int got = 0;
  ASSERT_EQ(1, f.impl.readFile(old, 100, got, rc));  // mode 3 reads the old content
  EXPECT_EQ("old text", str(old));
  KVTString soFar;
  ASSERT_EQ(1, f.impl.returnTempFileContents(soFar, got, rc));
  EXPECT_EQ(std::string("new\0bytes", 9), str(soFar));

  ASSERT_EQ(1, f.impl.closeFile(rc));
  EXPECT_EQ(std::string("new\0bytes", 9), readBytes(p));
  EXPECT_EQ(std::vector<std::string>{"a.kvt"}, listNames(dir_.path()));
}

TEST_F(PlatFileImplTest, ClearAndAbort) {
  std::string p = file("a.kvt", "old");
  {
    Impl f(p);
    int rc = -1;
    int written = 0;
    ASSERT_EQ(1, f.open(2, rc));
    KVTString t("discarded");
    ASSERT_EQ(1, f.impl.writeFile(t, written, rc));
    ASSERT_EQ(1, f.impl.clearFile(rc));
    KVTString k("kept");
    ASSERT_EQ(1, f.impl.writeFile(k, written, rc));
    ASSERT_EQ(1, f.impl.closeFile(rc));
    EXPECT_EQ("kept", readBytes(p));
  }
  Impl f(p);
  int rc = -1;
  int written = 0;
  ASSERT_EQ(1, f.open(2, rc));
  KVTString t("never");
  ASSERT_EQ(1, f.impl.writeFile(t, written, rc));
  EXPECT_EQ(1, f.impl.closeFileAbort(rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("kept", readBytes(p));
  EXPECT_EQ(std::vector<std::string>{"a.kvt"}, listNames(dir_.path()));
  EXPECT_EQ(1, f.impl.closeFileAbort(rc));  // on a closed object: nothing to do
}

TEST_F(PlatFileImplTest, AnOpenObjectIsNotOpenedAgain) {
  std::string p = file("a.kvt", "old");
  Impl f(p);
  int rc = -1;
  ASSERT_EQ(1, f.open(2, rc));
  EXPECT_EQ(0, f.open(1, rc));
  EXPECT_EQ(43, rc);
  ASSERT_EQ(1, f.impl.closeFileAbort(rc));
  EXPECT_EQ(1, f.open(1, rc));  // closed again: opens
  EXPECT_EQ(1, f.impl.closeFile(rc));
  EXPECT_EQ(std::vector<std::string>{"a.kvt"}, listNames(dir_.path()));
}

TEST_F(PlatFileImplTest, OperationsOnTheWrongDescriptorFailWith43) {
  std::string p = file("a.kvt", "0123456789");
  int rc = -1;
  int n = 0;
  KVTString text("x");
  {
    Impl reader(p);
    ASSERT_EQ(1, reader.open(1, rc));
    EXPECT_EQ(0, reader.impl.writeFile(text, n, rc));
    EXPECT_EQ(43, rc);
    EXPECT_EQ(0, reader.impl.clearFile(rc));
    EXPECT_EQ(43, rc);
    EXPECT_EQ(0, reader.impl.setPosition(-1, rc));
    EXPECT_EQ(36, rc);
    ASSERT_EQ(1, reader.impl.setPosition(100, rc));  // past the end: allowed
    EXPECT_EQ(1, reader.impl.readFile(text, 5, n, rc));
    EXPECT_EQ(0, n);
    ASSERT_EQ(1, reader.impl.setPosition(7, rc));
    EXPECT_EQ(1, reader.impl.readFile(text, 0, n, rc));
    EXPECT_EQ(0, n);
    EXPECT_EQ(1, reader.impl.readFile(text, 10, n, rc));
    EXPECT_EQ("789", str(text));
    EXPECT_EQ(1, reader.impl.closeFile(rc));
  }
  {
    Impl writer(p);
    ASSERT_EQ(1, writer.open(2, rc));
    EXPECT_EQ(0, writer.impl.readFile(text, 5, n, rc));  // stored file held write-only
    EXPECT_EQ(43, rc);
    ASSERT_EQ(1, writer.impl.writeFile(text, n, rc));
    EXPECT_EQ(0, writer.impl.returnTempFileContents(text, n, rc));  // written, not readable
    EXPECT_EQ(43, rc);
    writer.impl.closeFileAbort(rc);
  }
  Impl closed(p);
  EXPECT_EQ(0, closed.impl.setPosition(0, rc));
  EXPECT_EQ(43, rc);
  EXPECT_EQ(1, closed.impl.readFile(text, 5, n, rc));
  EXPECT_EQ(0, n);
}

TEST_F(PlatFileImplTest, SizeExistenceAndFolders) {
  int rc = -1;
  int size = 5;
  Impl missing(dir_ / "none");
  EXPECT_EQ(0, missing.impl.getFileSize(size, rc));
  EXPECT_EQ(0, size);
  EXPECT_EQ(23, rc);
  EXPECT_EQ(0, missing.impl.fileExist(rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0, missing.impl.isDirectory(rc));
  EXPECT_EQ(23, rc);

  Impl folder(dir_.path());
  EXPECT_EQ(1, folder.impl.fileExist(rc));
  EXPECT_EQ(1, folder.impl.isDirectory(rc));
  EXPECT_EQ(0, folder.open(1, rc));  // a folder is no file
  EXPECT_EQ(24, rc);
}

TEST_F(PlatFileImplTest, BackslashesSeparateFolders) {
  ASSERT_EQ(0, mkdir((dir_ / "sub").c_str(), 0700));
  file("sub/x.txt", "inside");
  Impl f(dir_.path() + "\\sub\\x.txt");
  int rc = -1;
  int n = 0;
  KVTString text;
  ASSERT_EQ(1, f.open(1, rc));
  ASSERT_EQ(1, f.impl.readFile(text, 100, n, rc));
  EXPECT_EQ("inside", str(text));
  EXPECT_EQ(dir_.path() + "\\sub\\x.txt", str(f.impl.getFileName()));
  EXPECT_EQ(1, f.impl.closeFile(rc));
}

// No account stops a view or a save by holding a stored file: whoever can open it
// (any account a file readable by all, a user their own, the web account its own) may
// hold its flock, shared or exclusive, and a reader and a writer of root's still open
// it, the writer's new text takes its place, and a reader that opened the old file
// reads it whole to its end.
TEST_F(PlatFileImplTest, ALockOnAStoredFileStopsNoViewOrSave) {
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
  const struct {
    kvt::test::Account holder;
    mode_t mode;
    bool holdersOwn;
  } holders[] = {{kvt::test::kNeitherGroup, 0644, false},
                 {kvt::test::kOrdinaryUser, 0600, true},
                 {kvt::test::kWebAccount, 0600, true}};
  for (const auto& h : holders) {
    for (int how : {LOCK_SH, LOCK_EX}) {
      SCOPED_TRACE(std::string(h.holder.what) + (how == LOCK_SH ? ", shared" : ", exclusive"));
      const std::string p = file("prefs.kvt", "the old text");
      ASSERT_EQ(0, chmod(p.c_str(), h.mode));
      if (h.holdersOwn) {
        ASSERT_EQ(0, chown(p.c_str(), h.holder.uid, h.holder.gid));
      }
      kvt::test::LockHolder held(p, h.holder, how);
      ASSERT_TRUE(held.held());

      Impl view(p);
      int rc = -1;
      ASSERT_EQ(1, view.open(1, rc)) << rc;
      Impl save(p);
      ASSERT_EQ(1, save.open(3, rc)) << rc;
      KVTString text;
      int n = 0;
      ASSERT_EQ(1, save.impl.readFile(text, 100, n, rc));
      EXPECT_EQ("the old text", str(text));
      KVTString changed("the new text, longer than the old one");
      ASSERT_EQ(1, save.impl.writeFile(changed, n, rc));
      ASSERT_EQ(1, save.impl.closeFile(rc)) << rc;
      EXPECT_EQ("the new text, longer than the old one", readBytes(p));

      KVTString seen;
      ASSERT_EQ(1, view.impl.readFile(seen, 100, n, rc));
      EXPECT_EQ("the old text", str(seen));
      EXPECT_EQ(1, view.impl.closeFile(rc));
      Impl after(p);
      ASSERT_EQ(1, after.open(1, rc)) << rc;
      ASSERT_EQ(1, after.impl.readFile(seen, 100, n, rc));
      EXPECT_EQ("the new text, longer than the old one", str(seen));
      EXPECT_EQ(1, after.impl.closeFile(rc));
      EXPECT_EQ(std::vector<std::string>{"prefs.kvt"}, listNames(dir_.path()));
    }
  }
}

// Readers in another process, with no lock, while a writer replaces the file again and
// again: every read is one whole text, never a mix of two nor a part of one.
TEST_F(PlatFileImplTest, AReaderSeesTheOldOrTheNewFileWhole) {
  const std::size_t size = 256 * 1024;
  const std::string p = file("shared.kvt", std::string(size, 'a'));
  int stop[2];
  int verdict[2];
  ASSERT_EQ(0, pipe(stop));
  ASSERT_EQ(0, pipe(verdict));
  const pid_t reader = fork();
  if (reader == 0) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char answer = 'Y';
    int reads = 0;
    char c;
    // At least 50 reads, then on until the writer is done (or a bound, should the
    // writer never say so).
    while (answer == 'Y' && (reads < 50 || (read(stop[0], &c, 1) < 0 && reads < 100000))) {
      Impl f(p);
      int rc = 0;
      int n = 0;
      KVTString text;
      if (f.open(1, rc) != 1 || f.impl.readFile(text, size + 1, n, rc) != 1) {
        answer = 'O';
      } else {
        const std::string got = str(text);
        if (got.size() != size || got.find_first_not_of(got[0]) != std::string::npos) answer = 'T';
      }
      (void)f.impl.closeFile(rc);  // opened to read: nothing to lose
      ++reads;
    }
    if (write(verdict[1], &answer, 1) != 1) _exit(3);
    _exit(0);
  }
  close(stop[0]);
  for (int round = 0; round < 40; ++round) {
    Impl f(p);
    int rc = -1;
    int n = 0;
    KVTString text(std::string(size, static_cast<char>('b' + round % 20)).c_str());
    ASSERT_EQ(1, f.open(2, rc)) << rc;
    ASSERT_EQ(1, f.impl.writeFile(text, n, rc));
    ASSERT_EQ(1, f.impl.closeFile(rc));
  }
  close(stop[1]);
  char answer = 0;
  ASSERT_EQ(1, read(verdict[0], &answer, 1));
  waitpid(reader, nullptr, 0);
  close(verdict[0]);
  close(verdict[1]);
  EXPECT_EQ('Y', answer) << "O: an open or read failed; T: a text not whole";
}

// A writer killed at any point of a rewrite leaves the stored file as it was and its
// open to all; what it wrote is gone once the next writer has closed its file, whether
// the pending file had a name or not.
TEST_F(PlatFileImplTest, AKilledWriterLeavesTheStoredFileIntact) {
  std::string p = file("victim.kvt", "the old content");
  const std::string big(1 << 20, 'n');
  for (bool unnamed : {true, false}) {
    ntshim::allowUnnamedPendingFiles(unnamed);
    for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace}) {
      SCOPED_TRACE(std::string(kvt::test::killAtName(at)) + (unnamed ? ", unnamed" : ", named"));
      const int status = kvt::test::runKilledWriter(
          [&] {
            Impl f(p);
            int rc = 0;
            int n = 0;
            KVTString text(big.data(), static_cast<unsigned>(big.size()));
            if (f.open(2, rc) != 1 || f.impl.writeFile(text, n, rc) != 1) _exit(3);
            if (f.impl.closeFile(rc) != 1) _exit(3);
          },
          at, big.size() / 2);
      ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
      EXPECT_EQ("the old content", readBytes(p));
      Impl reader(p);
      int rc = -1;
      EXPECT_EQ(1, reader.open(1, rc));
      EXPECT_EQ(1, reader.impl.closeFile(rc));
    }
    Impl next(p);
    int rc = -1;
    int n = 0;
    KVTString text("the old content");
    ASSERT_EQ(1, next.open(2, rc));
    ASSERT_EQ(1, next.impl.writeFile(text, n, rc));
    ASSERT_EQ(1, next.impl.closeFile(rc));
    EXPECT_EQ(std::vector<std::string>{"victim.kvt"}, listNames(dir_.path()));
  }
  ntshim::allowUnnamedPendingFiles(true);
}

TEST_F(PlatFileImplTest, ARewrittenFileKeepsItsAccessList) {
  std::string p = file("listed.kvt", "x");
  const ntshim::AclPrincipal group{true, static_cast<unsigned>(getgid())};
  ASSERT_EQ(0, kvt::test::applyAccessList(p, {{group, ntshim::kAclRead, true}}, false));
  Impl f(p);
  int rc = -1;
  int n = 0;
  ASSERT_EQ(1, f.open(2, rc));
  KVTString text("y");
  ASSERT_EQ(1, f.impl.writeFile(text, n, rc));
  ASSERT_EQ(1, f.impl.closeFile(rc));
  std::vector<ntshim::AclEntry> entries;
  ASSERT_EQ(0, ntshim::readAccessList(p, false, entries));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(group, entries[0].who);
  EXPECT_EQ(unsigned{ntshim::kAclRead}, entries[0].rights);
  EXPECT_EQ("y", readBytes(p));
}

// A stored file's name that is a link to another account's file: the rewrite takes
// nothing from that file (its mode, owner, list) and leaves it as it was; the link is
// replaced by a file of the writer's own.
TEST_F(PlatFileImplTest, ARewriteOverALinkIsRefusedAndLeavesWhatItPointsTo) {
  const std::string theirs = file("theirs.kvt", "their content");
  ASSERT_EQ(0, chmod(theirs.c_str(), 0640));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(theirs.c_str(), 54321, 54321));
  }
  struct stat before {};
  ASSERT_EQ(0, stat(theirs.c_str(), &before));
  const std::string p = dir_ / "linked.kvt";
  ASSERT_EQ(0, symlink(theirs.c_str(), p.c_str()));
  Impl f(p);
  int rc = -1;
  // A link where a stored file belongs is refused by name, never followed or replaced.
  ASSERT_EQ(0, f.open(2, rc));
  EXPECT_EQ(kFileErrRefused, rc);
  EXPECT_EQ(p, KvtFileImpl::refusedPlaceOf(rc));

  struct stat made {};
  ASSERT_EQ(0, lstat(p.c_str(), &made));
  EXPECT_TRUE(S_ISLNK(made.st_mode));
  struct stat after {};
  ASSERT_EQ(0, stat(theirs.c_str(), &after));
  EXPECT_EQ("their content", readBytes(theirs));
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
}

// A link or FIFO where a folder on the way belongs: every open, read or write, fails
// with the file layer's refusal naming that folder, every status query says so too,
// and nothing the link leads to is read, made or changed.
TEST_F(PlatFileImplTest, ALinkOrFifoOnTheWayIsRefusedByName) {
  const std::string elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  file("elsewhere/pref", "theirs");
  const std::string folder = dir_ / "family";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    ::unlink(folder.c_str());
    ASSERT_EQ(0, fifo ? mkfifo(folder.c_str(), 0600) : symlink(elsewhere.c_str(), folder.c_str()));
    for (int mode : {1, 2, 3}) {
      SCOPED_TRACE(mode);
      Impl f(folder + "/pref");
      int rc = -1;
      EXPECT_EQ(0, f.impl.openFile(mode, rc, 1, 1, 4, 4, 4, 0, KVTString("root"), OWNER_SYSTEM));
      EXPECT_EQ(kFileErrRefused, rc);
      EXPECT_EQ(folder, KvtFileImpl::refusedPlaceOf(rc));
      KvtMessage message(rc);
      EXPECT_EQ(std::string("KVT7063"), str(message.getMsgId()));
    }
    Impl f(folder + "/pref");
    int rc = 0, size = 0;
    EXPECT_EQ(1, f.impl.fileExist(rc));
    EXPECT_EQ(kFileErrRefused, rc);
    EXPECT_EQ(0, f.impl.getFileSize(size, rc));
    EXPECT_EQ(kFileErrRefused, rc);
    EXPECT_EQ(0, f.impl.isDirectory(rc));
    EXPECT_EQ(kFileErrRefused, rc);
  }
  EXPECT_EQ("theirs", readBytes(elsewhere + "/pref"));
  EXPECT_EQ(std::vector<std::string>{"pref"}, listNames(elsewhere));
}

// Only a regular file is a stored file: a FIFO at its name is refused at once, in
// every mode, and never waited on (without a writer it would hold a reader's open for
// ever).
TEST_F(PlatFileImplTest, SomethingOtherThanAFileAtItsNameIsRefusedWithoutWaiting) {
  const std::string fifo = dir_ / "fifo.kvt";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (int mode : {1, 2, 3}) {
    Impl f(fifo);
    int rc = -1;
    EXPECT_EQ(0, f.open(mode, rc)) << mode;
    EXPECT_NE(0, rc) << mode;
  }
  EXPECT_EQ(std::vector<std::string>{"fifo.kvt"}, listNames(dir_.path()));
}

// The system's reason shown beside a number is that of the failure that gave it: after
// a failure with a reason (a file no one may open for writing), a failure without one
// shows none, and one with its own shows that one.
TEST_F(PlatFileImplTest, TheSystemsReasonIsTheLastFailuresOwn) {
  const std::string fixed = file("fixed.kvt", "x");
  const struct {
    const char* what;
    std::function<int(int&)> fail;
    std::string reason;
  } cases[] = {
      {"reading a missing file", [&](int& rc) { return Impl(dir_ / "none").open(1, rc); }, ""},
      {"deleting a folder",
       [&](int& rc) { return Impl(dir_.path()).impl.deleteFile(rc); }, strerror(EISDIR)},
  };
  kvt::test::ImmutableFile unwritable(fixed);
  ASSERT_TRUE(unwritable.set());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Impl writer(fixed);
    int rc = -1;
    ASSERT_EQ(0, writer.open(2, rc));
    ASSERT_EQ(24, rc);
    ASSERT_EQ(strerror(EPERM), KvtFileImpl::systemReasonOf(24));
    ASSERT_EQ(0, c.fail(rc));
    EXPECT_EQ(24, rc);
    EXPECT_EQ(c.reason, KvtFileImpl::systemReasonOf(24));
  }
}

TEST_F(PlatFileImplTest, DeleteWithRetry) {
  int calls = 0;
  static int* counter = nullptr;
  counter = &calls;
  auto saved = KvtPlatFileImpl::releaseNFSFileHandles;
  KvtPlatFileImpl::releaseNFSFileHandles = [](const char*) { ++*counter; };

  Impl missing(dir_ / "none");
  int rc = -1;
  EXPECT_EQ(1, missing.impl.deleteFile(rc));
  EXPECT_EQ(0, calls);

  Impl present(file("gone.kvt", "x"));
  EXPECT_EQ(1, present.impl.deleteFile(rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(std::vector<std::string>{}, listNames(dir_.path()));

  Impl folder(dir_.path());  // a folder cannot be removed this way
  KVTString name(dir_.path().c_str());
  EXPECT_EQ(24, folder.impl.deleteWithRetry(name));
  EXPECT_EQ(3, calls);

  // A relative path is released under its full path.
  static std::string released;
  KvtPlatFileImpl::releaseNFSFileHandles = [](const char* path) { released = path; };
  ASSERT_EQ(0, mkdir((dir_ / "sub").c_str(), 0700));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  KVTString relative("sub\\");
  EXPECT_EQ(24, folder.impl.deleteWithRetry(relative));
  ASSERT_EQ(0, chdir(cwd));
  char real[4096];
  ASSERT_NE(nullptr, realpath(dir_.path().c_str(), real));
  EXPECT_EQ(std::string(real) + "/sub/", released);
  KvtPlatFileImpl::releaseNFSFileHandles = saved;
}

TEST_F(PlatFileImplTest, AccessCodes) {
  KVTString name((dir_ / "a").c_str());
  KvtPlatFileImpl impl(name);
  struct {
    int r, w, x;
    unsigned code;
  } table[] = {{1, 1, 1, 4}, {1, 0, 1, 5}, {0, 0, 0, 0}, {2, 0, 0, 0}, {1, 1, 0, 6},
               {0, 1, 1, 7}, {1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
  for (const auto& t : table) EXPECT_EQ(t.code, impl.determineAccess(t.r, t.w, t.x));
  EXPECT_EQ(384u, impl.setFileMode(1, 7, 0));
  EXPECT_EQ(0u, impl.setFileMode(3, 3, 3));

  unsigned o = 9, g = 9, x = 9;
  int rc = -1;
  EXPECT_EQ(0, impl.getAuthorities(o, g, x, rc));
  EXPECT_EQ(23, rc);
  EXPECT_EQ(9u, o);
  std::string p = file("a", "x");
  ASSERT_EQ(1, impl.getAuthorities(o, g, x, rc));
  EXPECT_EQ(4u, o);
  chmod(p.c_str(), 0444);
  ASSERT_EQ(1, impl.getAuthorities(o, g, x, rc));
  EXPECT_EQ(5u, o);
  EXPECT_EQ(5u, g);
  EXPECT_EQ(5u, x);
  KVTString folderName(dir_.path().c_str());
  KvtPlatFileImpl folder(folderName);
  ASSERT_EQ(1, folder.getAuthorities(o, g, x, rc));
  EXPECT_EQ(4u, o);
}

}  // namespace
