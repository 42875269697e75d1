// Each by-path call of the room does what its reason says, and no more: the calls within
// an open folder refuse the working folder and a name that walks further, and follow no
// link; the fixed paths are the ones named; a network bind refuses a socket's path.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ntshim/bypath/commands.h"
#include "ntshim/bypath/default_lists.h"
#include "ntshim/bypath/given_paths.h"
#include "ntshim/bypath/sockets.h"
#include "ntshim/bypath/system_files.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/loader/lazy_library.h"
#include "tests/support/kvt_temp_dir.h"

namespace bypath {
namespace {

// Runs the wrappers against the real system and checks their results and, where the reason of a
// refusal matters, errno. Folder keeps a temporary folder open for one test: calls that work
// within a folder get fd(), while at() spells the full path for set-up and for calls that take a
// whole path. The command test needs no folder and uses fixed system paths. The access-list tests
// skip where libacl is missing.
class Folder {
 public:
  Folder() : fd_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd_); }
  int fd() const { return fd_; }
  // An empty name gives the folder's own path with a trailing slash, which the tests below use to
  // name the folder itself.
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  // Must stay declared before fd_: members are initialised in this order, and fd_ opens this
  // folder's path. On the way out the descriptor is closed first.
  kvt::test::TempDir dir_{"kvt_bypath_"};
  int fd_;
};

// The working folder (AT_FDCWD) and a name that walks on are refused by every call.
TEST(WithinFolder, TheWorkingFolderAndALongerWalkAreRefused) {
  Folder f;
  struct ::stat st {};
  struct ::statx sx {};
  // Each row spoils one argument only. "x" is a plain name, so EBADF speaks for the folder; f.fd()
  // is a good descriptor, so EINVAL speaks for the slash in the name. The absolute path matters
  // because the kernel ignores the folder descriptor for one.
  const struct {
    const char* what;
    int folder;
    const char* name;
    int error;
  } cases[] = {{"the working folder", AT_FDCWD, "x", EBADF}, {"a path", f.fd(), "a/b", EINVAL},
               {"an absolute path", f.fd(), "/etc/passwd", EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_EQ(statIn(c.folder, c.name, &st), -1);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(openIn(c.folder, c.name, O_RDONLY), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(makeFolderIn(c.folder, c.name, 0700), -1);
    EXPECT_EQ(removeIn(c.folder, c.name), -1);
    // A rename takes two folders and two names, so the bad pair is tried as the source here and as
    // the target in the next call.
    EXPECT_EQ(renameIn(c.folder, c.name, f.fd(), "y"), -1);
    EXPECT_EQ(renameIn(f.fd(), "y", c.folder, c.name), -1);
    EXPECT_EQ(linkOpenFileIn(0, c.folder, c.name), -1);
  }
  // statxOf takes no name, so it stands outside the table with only the working folder to refuse.
  EXPECT_EQ(statxOf(AT_FDCWD, STATX_INO, &sx), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(WithinFolder, ALinkIsNeverFollowedAndAFileIsMadeRenamedAndRemoved) {
  Folder f;
  // The target exists and is a regular file, so a call that followed the link would succeed and
  // show a regular file, not a link.
  ASSERT_EQ(::symlink("/etc/passwd", f.at("link").c_str()), 0);
  struct ::stat st {};
  ASSERT_EQ(statIn(f.fd(), "link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(openIn(f.fd(), "link", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);

  // With O_TMPFILE the name is the folder that will hold the file, here the open folder itself;
  // the file has no name until linkOpenFileIn gives it one.
  const int unnamed = openIn(f.fd(), ".", O_TMPFILE | O_WRONLY, 0600);
  ASSERT_GE(unnamed, 0);
  ASSERT_EQ(linkOpenFileIn(unnamed, f.fd(), "made"), 0);
  struct ::statx sx {};
  ASSERT_EQ(statxOf(unnamed, STATX_INO, &sx), 0);
  ASSERT_EQ(statIn(f.fd(), "made", &st), 0);
  // Equal inode numbers show that "made" names the very file held open, not a copy.
  EXPECT_EQ(st.st_ino, sx.stx_ino);
  ::close(unnamed);

  ASSERT_EQ(makeFolderIn(f.fd(), "sub", 0700), 0);
  // "link" is taken, so RENAME_NOREPLACE must fail and leave "made" in place for the plain rename
  // that follows.
  EXPECT_EQ(renameIn(f.fd(), "made", f.fd(), "link", RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(renameIn(f.fd(), "made", f.fd(), "link"), 0);  // the link's name, not its target
  ASSERT_EQ(statIn(f.fd(), "link", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(removeIn(f.fd(), "link"), 0);
  EXPECT_EQ(removeIn(f.fd(), "sub", AT_REMOVEDIR), 0);
  EXPECT_EQ(statIn(f.fd(), "sub", &st), -1);
}

TEST(SystemFiles, TheNamedFilesAreTheSystemsOrTheTestsGiven) {
  EXPECT_EQ(systemFilePath(SystemFile::kProcessStatus), "/proc/self/status");
  EXPECT_EQ(systemFilePath(SystemFile::kSocketBacklog), "/proc/sys/net/core/somaxconn");
  Folder f;
  const char* was = std::getenv("KVT_RESOLV_CONF");
  // Copied before setenv, which may invalidate the text getenv returned; afterwards `was` only
  // tells whether the variable was set.
  const std::string kept = was != nullptr ? was : "";
  ::setenv("KVT_RESOLV_CONF", f.at("resolv.conf").c_str(), 1);
  EXPECT_EQ(systemFilePath(SystemFile::kResolverConf), f.at("resolv.conf"));
  ::unsetenv("KVT_RESOLV_CONF");
  // The same call now gives the fixed path, so the variable has to be looked up on each call, not
  // remembered.
  EXPECT_EQ(systemFilePath(SystemFile::kResolverConf), "/etc/resolv.conf");
  if (was != nullptr) ::setenv("KVT_RESOLV_CONF", kept.c_str(), 1);

  const int status = openSystemFile(SystemFile::kProcessStatus);
  ASSERT_GE(status, 0);
  ::close(status);
  char path[PATH_MAX];
  const ssize_t n = readOwnProgramPath(path, sizeof path - 1);
  ASSERT_GT(n, 0);
  // The length comes from the call, so no terminating zero is needed. The check depends on the
  // test program's path containing "bypath_test".
  EXPECT_NE(std::string(path, static_cast<std::size_t>(n)).find("bypath_test"), std::string::npos);
  const int null = openNullDevice(O_WRONLY);
  ASSERT_GE(null, 0);
  const ssize_t m = readOwnDescriptorPath(null, path, sizeof path - 1);
  ASSERT_GT(m, 0);
  EXPECT_EQ(std::string(path, static_cast<std::size_t>(m)), "/dev/null");
  ::close(null);
  EXPECT_TRUE(procFdUsable());
  FILE* mounts = openMountTable();
  ASSERT_NE(mounts, nullptr);
  std::fclose(mounts);
  (void)systemdRuns();  // either answer; it only looks
}

TEST(Sockets, ANetworkBindRefusesASocketsPathAndTheServiceSocketComesAndGoes) {
  Folder f;
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  const std::string path = f.at("s");
  // Strictly less, to leave room for the terminating zero copied below: with Linux's 108-byte
  // sun_path the path may have 107 characters.
  ASSERT_LT(path.size(), sizeof local.sun_path);
  std::memcpy(local.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A plain bind would accept this address and create the socket file, so the refusal must come
  // before the kernel sees it. The descriptor stays unbound and serves the next bind.
  EXPECT_EQ(bindNetworkAddress(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), -1);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  struct ::stat st {};
  EXPECT_NE(::lstat(path.c_str(), &st), 0);  // nothing made
  ASSERT_EQ(bindServiceSocket(fd, local), 0);
  ASSERT_EQ(statServiceSocket(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(statServiceSocketFolder(f.at("").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const int journal = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without listen the connect would be refused; with it the connection completes in the backlog,
  // and no accept is needed.
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(connectJournalSocket(journal, local), 0);
  ::close(journal);
  ::close(fd);
  // Closing a bound socket leaves its file behind, so the name has to be removed separately.
  EXPECT_EQ(removeServiceSocket(path.c_str()), 0);
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(GivenPaths, TheAdministratorsPathsAreTakenAsGiven) {
  Folder f;
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // page is opened.
  std::ofstream(f.at("page")) << "401";
  const int page = openGivenFile(f.at("page").c_str());
  ASSERT_GE(page, 0);
  ::close(page);
  const int folder = openGivenFolder(f.at("").c_str(), O_RDONLY);
  ASSERT_GE(folder, 0);
  ::close(folder);
  EXPECT_EQ(openGivenFolder(f.at("page").c_str(), O_RDONLY), -1);  // no folder
  char resolved[PATH_MAX];
  ASSERT_NE(resolveGivenPath((f.at("") + "./page").c_str(), resolved), nullptr);
  // Only the last component is compared, since the temporary folder's own path may pass through
  // links that realpath resolves.
  EXPECT_EQ(std::string(resolved).substr(std::string(resolved).rfind('/')), "/page");
  // The working folder belongs to the whole process, so it is noted here and restored before the
  // temporary folder goes.
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(enterGivenFolder(f.at("").c_str()), 0);
  struct ::statvfs room {};
  EXPECT_EQ(workingFolderRoom(&room), 0);
  ASSERT_EQ(enterGivenFolder(before), 0);
  struct ::stat st {};
  EXPECT_EQ(statNamedOutput(f.at("page").c_str(), &st), 0);
}

TEST(Commands, ASystemCommandIsFoundAndRun) {
  EXPECT_TRUE(isRunnable("/bin/sh"));
  EXPECT_FALSE(isRunnable("/nonexistent/sh"));
  pid_t pid = 0;
  // argv takes pointers to non-const char, hence arrays and not string literals.
  char sh[] = "sh", dashC[] = "-c", script[] = "exit 3";
  char* argv[] = {sh, dashC, script, nullptr};
  char* envp[] = {nullptr};
  ASSERT_EQ(spawnSystemCommand(&pid, "/bin/sh", nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // 3 shows that the script itself ran; a child that could not start its program would exit with
  // 127.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(registryReadable("/proc/self/status"));
  EXPECT_FALSE(registryReadable("/nonexistent"));
}

TEST(DefaultLists, AFoldersDefaultListIsSetReadAndRemovedThroughItsDescriptor) {
  Folder f;
  // libacl is not linked into the programs; the test takes it as they do.
  static ntshim::LazyLibrary libacl("libacl.so.1");
  // decltype only takes the type from libacl's header and makes no reference to the function, so
  // nothing has to be linked.
  auto* fromText = libacl.function<decltype(::acl_from_text)>("acl_from_text");
  auto* release = libacl.function<decltype(::acl_free)>("acl_free");
  if (fromText == nullptr || release == nullptr) GTEST_SKIP() << "no libacl";
  acl_t list = fromText("u::rwx,g::r-x,o::---");
  ASSERT_NE(list, nullptr);
  if (setDefaultListOf(f.fd(), list) != 0) {
    release(list);
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  }
  release(list);
  // Each list read is a new allocation that the caller must release.
  acl_t read = defaultListOf(f.fd());
  ASSERT_NE(read, nullptr);
  release(read);
  EXPECT_EQ(removeDefaultListOf(f.fd()), 0);
  EXPECT_EQ(defaultListOf(-1), nullptr);
}

// A negative folder fails each call with the error it is, whatever errno held before.
TEST(DefaultLists, ANegativeFolderFailsWithItsOwnError) {
  static ntshim::LazyLibrary libacl("libacl.so.1");
  // Without libacl the calls report ENOSYS before they look at the folder, so EBADF could not be
  // expected.
  if (libacl.function<decltype(::acl_get_file)>("acl_get_file") == nullptr) GTEST_SKIP() << "no libacl";
  const struct {
    const char* call;
    // Lambdas without captures convert to plain function pointers, which lets calls of different
    // result types share one table. The null list never reaches libacl, as the negative folder
    // stops the call first.
    bool (*fails)();
  } cases[] = {
      {"defaultListOf", [] { return defaultListOf(-1) == nullptr; }},
      {"setDefaultListOf", [] { return setDefaultListOf(-1, nullptr) == -1; }},
      {"removeDefaultListOf", [] { return removeDefaultListOf(-1) == -1; }},
  };
  for (const auto& c : cases) {
    errno = EEXIST;  // left by an earlier call
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(errno, EBADF) << c.call;
  }
}

}  // namespace
}  // namespace bypath
