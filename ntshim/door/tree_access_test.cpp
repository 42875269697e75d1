// The door (tree_access.h): what a user can plant below the install is refused at
// every kind of place and by every kind of operation, and what it leads to is left
// exactly as it was.
#include "ntshim/door/tree_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "tests/support/kvt_temp_dir.h"

namespace tree_access {
namespace {

namespace fs = std::filesystem;

enum class Planted { kSymlink, kHardLink, kFifo };
enum class Place { kOnTheWay, kLastFolder, kTheFile };

const char* nameOf(Planted p) {
  return p == Planted::kSymlink ? "symbolic link" : p == Planted::kHardLink ? "hard link" : "FIFO";
}
const char* nameOf(Place p) {
  return p == Place::kOnTheWay ? "a folder on the way" : p == Place::kLastFolder ? "the last folder" : "the file";
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tree "<dir>/a/b/file", with "<dir>/outside/b/file" (another owner's, say) beside
// it: the planted entry takes the place of "a", "a/b" or "a/b/file" and leads to the
// outside tree's entry of the same place.
class Door : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dir_ + "/a/b");
    fs::create_directories(dir_ + "/outside/b");
    std::ofstream(dir_ + "/a/b/file") << "ours";
    std::ofstream(outsideFile()) << "theirs";
    ::chmod(outsideFile().c_str(), 0640);
    ::chmod((dir_ + "/outside/b").c_str(), 0750);
  }

  std::string outsideFile() const { return dir_ + "/outside/b/file"; }
  std::string file() const { return dir_ + "/a/b/file"; }
  std::string lastFolder() const { return dir_ + "/a/b"; }

  // Plants what at the place; false when it cannot stand there (a folder has no hard
  // link).
  bool plant(Planted what, Place where) {
    const std::string at = where == Place::kOnTheWay ? dir_ + "/a"
                           : where == Place::kLastFolder ? dir_ + "/a/b"
                                                         : dir_ + "/a/b/file";
    const std::string target = where == Place::kOnTheWay ? dir_ + "/outside"
                               : where == Place::kLastFolder ? dir_ + "/outside/b"
                                                             : outsideFile();
    if (what == Planted::kHardLink && where != Place::kTheFile) return false;
    fs::remove_all(at);
    switch (what) {
      case Planted::kSymlink: return ::symlink(target.c_str(), at.c_str()) == 0;
      case Planted::kHardLink: return ::link(target.c_str(), at.c_str()) == 0;
      case Planted::kFifo: return ::mkfifo(at.c_str(), 0600) == 0;
    }
    return false;
  }

  struct Outside {
    std::string text;
    mode_t fileMode, folderMode;
    std::vector<std::string> names;
    bool operator==(const Outside&) const = default;
  };
  Outside outside() const {
    Outside o;
    o.text = readText(outsideFile());
    struct stat st {};
    ::stat(outsideFile().c_str(), &st);
    o.fileMode = st.st_mode;
    ::stat((dir_ + "/outside/b").c_str(), &st);
    o.folderMode = st.st_mode;
    for (const auto& e : fs::directory_iterator(dir_ + "/outside/b")) o.names.push_back(e.path().filename());
    return o;
  }

  kvt::test::TempDir temp_{"kvt_door_"};
  std::string dir_ = temp_.path();
};

TEST_F(Door, WhatIsPlantedIsRefusedAtEveryPlaceAndLeadsNowhere) {
  // Each operation returns the error it met (0 when it did what it was asked).
  const struct {
    const char* what;
    std::function<int(Door&)> run;
  } operations[] = {
      {"read", [](Door& d) {
         Refusal refusal;
         Fd fd = openSingleLinkFile(d.file(), O_RDONLY, refusal);
         return fd.valid() ? 0 : refusal.error;
       }},
      {"write in place", [](Door& d) {
         Refusal refusal;
         Fd fd = openSingleLinkFile(d.file(), O_WRONLY, refusal);
         if (!fd.valid()) return refusal.error;
         return ::write(fd.get(), "x", 1) == 1 ? 0 : errno;
       }},
      {"create anew", [](Door& d) {
         Refusal refusal;
         std::string name;
         Fd folder = openParent(d.file(), name, refusal);
         if (!folder.valid()) return refusal.error;
         Fd fd = createFile(folder.get(), name, O_WRONLY, 0600, refusal);
         return fd.valid() ? 0 : refusal.error;
       }},
      {"rewrite whole", [](Door& d) {
         ntshim::PendingFile pending(d.file());
         int rc = pending.create(0600);
         if (rc == 0) rc = pending.writeAll("new");
         if (rc == 0) rc = pending.commit();
         return rc != 0 ? (isRefused(pending.refusal().error) ? pending.refusal().error : rc) : 0;
       }},
      {"list the folder", [](Door& d) {
         Refusal refusal;
         Fd folder = openFolder(d.lastFolder(), refusal);
         std::vector<std::string> names;
         return folder.valid() && listNames(folder.get(), names) ? 0 : refusal.error;
       }},
      {"change the file's mode and list", [](Door& d) {
         Refusal refusal;
         Fd fd = openSingleLinkFile(d.file(), O_RDONLY, refusal);
         if (!fd.valid()) return refusal.error;
         if (::fchmod(fd.get(), 0666) != 0) return errno;
         return ntshim::applyAccessList(fd.get(), {}, false);
       }},
      {"change the folder's mode and list", [](Door& d) {
         Refusal refusal;
         Fd fd = openFolder(d.lastFolder(), refusal);
         if (!fd.valid()) return refusal.error;
         if (::fchmod(fd.get(), 0777) != 0) return errno;
         return ntshim::applyAccessList(fd.get(), {}, true);
       }},
      {"make a folder below", [](Door& d) {
         return ntshim::makeCompleteFolder(d.lastFolder() + "/new", 0700, [](int) { return 0; });
       }},
      {"status", [](Door& d) {
         struct ::stat st {};
         Refusal refusal;
         const int rc = statEntry(d.file(), st, refusal);
         // What stands at the file's own place is shown as it is, never followed.
         if (rc == 0 && !S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? ELOOP : ENXIO;
         return rc == 0 && st.st_nlink > 1 ? EMLINK : rc;
       }},
  };
  for (Planted what : {Planted::kSymlink, Planted::kHardLink, Planted::kFifo}) {
    for (Place where : {Place::kOnTheWay, Place::kLastFolder, Place::kTheFile}) {
      for (const auto& op : operations) {
        // Operations on a folder do not reach the file's place.
        const bool onFolder = std::string(op.what).find("folder") != std::string::npos;
        if (onFolder && where == Place::kTheFile) continue;
        TearDown();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetUp();
        if (!plant(what, where)) continue;
        SCOPED_TRACE(std::string(nameOf(what)) + " at " + nameOf(where) + ": " + op.what);
        const Outside before = outside();
        const int rc = op.run(*this);
        // A hard link at the file's place is an existing file to "create anew".
        if (what == Planted::kHardLink && std::string(op.what) == "create anew") {
          EXPECT_EQ(rc, EEXIST);
        } else if (where == Place::kTheFile && std::string(op.what) == "rewrite whole") {
          // A whole rewrite puts a new file in the name's place, never through it: the
          // link or FIFO goes, the other name keeps the old file.
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(readText(file()), "new");
        } else {
          EXPECT_TRUE(isRefused(rc)) << rc;
        }
        EXPECT_EQ(outside(), before);
      }
    }
  }
}

// A refusal names the place where the walk stopped.
TEST_F(Door, ARefusalNamesThePlace) {
  ASSERT_TRUE(plant(Planted::kSymlink, Place::kLastFolder));
  Refusal refusal;
  EXPECT_FALSE(openSingleLinkFile(file(), O_RDONLY, refusal).valid());
  EXPECT_EQ(refusal.error, ELOOP);
  EXPECT_EQ(refusal.at, lastFolder());
  EXPECT_EQ(refusedWhat(refusal.error), "a symbolic link");
}

// A relative path starts at the working directory; a lent path at the descriptor lent.
TEST_F(Door, TrustedFolders) {
  const std::string before = fs::current_path();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Refusal refusal;
  EXPECT_TRUE(openSingleLinkFile("a/b/file", O_RDONLY, refusal).valid()) << refusal.error;
  Fd folder = openFolder("a", refusal);
  ASSERT_TRUE(folder.valid());
  {
    const LentPath lent(folder.get(), "b");
    ASSERT_TRUE(lent.valid());
    EXPECT_TRUE(openSingleLinkFile(lent.path() + "/file", O_RDONLY, refusal).valid());
    EXPECT_TRUE(openFolder(folder.get(), "b", "a", refusal).valid());
  }
  EXPECT_FALSE(openSingleLinkFile("a/../a/b/file", O_RDONLY, refusal).valid());
  EXPECT_EQ(refusal.error, EINVAL);
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

// A "/proc/self/fd/N" path leads nowhere by its text: unless a LentPath gave it out,
// it is walked as the path it is and /proc/self, a link, is refused, whatever N is: a
// folder this program holds open, its standard input, a number past any descriptor.
TEST_F(Door, ProcFdPathIsTakenOnlyWhileLent) {
  Refusal refusal;
  const Fd folder = openFolder(dir_ + "/a", refusal);
  ASSERT_TRUE(folder.valid());
  const std::string byText = "/proc/self/fd/" + std::to_string(folder.get()) + "/b/file";
  for (const std::string& path : {byText, std::string("/proc/self/fd/0"),
                                  std::string("/proc/self/fd/99999999999999999999999/b")}) {
    EXPECT_FALSE(openSingleLinkFile(path, O_RDONLY, refusal).valid()) << path;
    EXPECT_EQ(refusal.error, ELOOP) << path;
    EXPECT_EQ(refusal.at, "/proc/self") << path;
    EXPECT_FALSE(openFileAllowingHardLinks(path, refusal).valid()) << path;
    EXPECT_EQ(refusal.error, ELOOP) << path;
  }
  std::string lentPath;
  {
    const LentPath lent(folder.get());
    lentPath = lent.path() + "/b/file";
    const Fd file = openSingleLinkFile(lentPath, O_RDONLY, refusal);
    EXPECT_TRUE(file.valid()) << refusal.error;
    const LentPath lentFile(file.get());
    EXPECT_TRUE(openSingleLinkFile(lentFile.path(), O_RDONLY, refusal).valid()) << refusal.error;
  }
  EXPECT_FALSE(openSingleLinkFile(lentPath, O_RDONLY, refusal).valid());  // given back
  EXPECT_FALSE(LentPath(folder.get(), "../b").valid());
}

// A plain file by a path the administrator gave: whatever stands at the name or on
// the way that is no plain file is refused and named, a hard link is read (it is the
// administrator's own choice), and a relative path is taken from the working
// directory with ".." by its words.
TEST_F(Door, APlainFileByTheAdministratorsPath) {
  ASSERT_EQ(::symlink(outsideFile().c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (dir_ + "/linked").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(outsideFile().c_str(), (dir_ + "/second").c_str()), 0);
  const struct {
    std::string path;
    int error;
    std::string at;
  } cases[] = {
      {dir_ + "/link", ELOOP, dir_ + "/link"},
      {dir_ + "/linked/b/file", ELOOP, dir_ + "/linked"},
      {dir_ + "/fifo", ENXIO, dir_ + "/fifo"},
      {lastFolder(), EISDIR, lastFolder()},
      {"/", EISDIR, "/"},
      {dir_ + "/missing", ENOENT, dir_ + "/missing"},
      {dir_ + "/second", 0, ""},
      {file(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Refusal refusal;
    struct ::stat st {};
    const Fd fd = openFileAllowingHardLinks(c.path, refusal, &st);
    EXPECT_EQ(fd.valid(), c.error == 0);
    EXPECT_EQ(refusal.error, c.error);
    EXPECT_EQ(refusal.at, c.at);
    if (fd.valid()) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
  }
  const Outside before = outside();
  const std::string cwd = fs::current_path();
  ASSERT_EQ(::chdir(lastFolder().c_str()), 0);
  Refusal refusal;
  const Fd relative = openFileAllowingHardLinks("../../a/./b/file", refusal);
  const Fd beside = openFileAllowingHardLinks("file", refusal);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(relative.valid()) << refusal.error;
  EXPECT_TRUE(beside.valid());
  char text[8] = {};
  EXPECT_EQ(::read(relative.get(), text, sizeof text), 4);
  EXPECT_STREQ(text, "ours");
  EXPECT_EQ(outside(), before);
}

// While kept, a walk to a folder walked to before opens what it found then (a folder
// renamed away meanwhile included); once the process removes a folder it walks afresh.
TEST_F(Door, KeptFoldersAreWalkedOnceUntilThisProcessChangesAFolder) {
  auto fileIn = [](const std::string& path) {
    Refusal refusal;
    const Fd folder = openFolder(path, refusal);
    if (!folder.valid()) return std::string("(no folder)");
    const Fd file = openSingleLinkFile(folder.get(), "file", O_RDONLY, refusal);
    char text[16] = {};
    return file.valid() && ::read(file.get(), text, sizeof text - 1) >= 0 ? std::string(text) : "(no file)";
  };
  keepWalkedFolders();
  EXPECT_EQ(fileIn(lastFolder()), "ours");
  fs::rename(lastFolder(), dir_ + "/a/moved");
  fs::create_directories(lastFolder());
  std::ofstream(file()) << "new";
  EXPECT_EQ(fileIn(lastFolder()), "ours");
  {
    // Two walks to one kept folder hold descriptors of their own.
    Refusal refusal;
    const Fd one = openFolder(lastFolder(), refusal);
    const Fd two = openFolder(lastFolder(), refusal);
    ASSERT_TRUE(one.valid() && two.valid());
    char entries[4096];
    ASSERT_GT(::syscall(SYS_getdents64, one.get(), entries, sizeof entries), 0);
    EXPECT_NE(::lseek(one.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(::lseek(two.get(), 0, SEEK_CUR), 0) << "the second walk's listing would start where the first stopped";
  }
  Refusal refusal;
  const Fd outside = openFolder(dir_ + "/outside", refusal);
  ASSERT_TRUE(outside.valid());
  fs::create_directories(dir_ + "/outside/gone");
  ASSERT_EQ(removeEntry(outside.get(), "gone", true), 0);
  EXPECT_EQ(fileIn(lastFolder()), "new");
  stopKeepingWalkedFolders();
}

TEST(SingleName, OneCheckForEveryPathComponent) {
  for (const char* good : {"bob", "a.b", "TL3270", "\xC3\xA9t\xC3\xA9"}) EXPECT_TRUE(isSingleName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\tb", "a\x7F", "\x01", "a\nb"})
    EXPECT_FALSE(isSingleName(bad)) << bad;
}

}  // namespace
}  // namespace tree_access
