/*
 * Tries the rule for the socket's folder at two levels. A table of made-up stat results goes
 * straight to socketFolderFault, so owners, groups and modes are tried without touching the disk.
 * A separate test then gives a real folder a foreign group with write permission and expects serve
 * to return 1 and leave nothing at the socket's path.
 */
#include "webauth/webauth_socket_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/kvt_temp_dir.h"
#include "webauth/webauth_server.h"

namespace webauth {
namespace {

constexpr uid_t kService = 990;
constexpr gid_t kServiceGroup = 990;
constexpr uid_t kOtherAccount = 1000;
// Must differ from kServiceGroup, or the refused 0770 case would count as the service's own group
// writing.
constexpr gid_t kWebGroup = 33;

struct FolderCase {
  const char* what;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool accepted;
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.what; }

class SocketFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SocketFolder, LetsInOnlyTheServiceAndTheGroupThatReadsIt) {
  const FolderCase& c = GetParam();
  struct stat st{};
  // Without S_IFDIR every case would stop at "is not a folder", and the refused ones would pass
  // for the wrong reason.
  st.st_mode = S_IFDIR | c.mode;
  st.st_uid = c.owner;
  st.st_gid = c.group;
  const std::string fault = socketFolderFault(st, kService, kServiceGroup);
  EXPECT_EQ(fault.empty(), c.accepted) << c.what << ": " << fault;
}

// Mode 01770 with group 33 passes the check on others, then fails because 0020 is set and 33 is
// not 990; the sticky bit changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Folders, SocketFolder,
    ::testing::Values(
        // As the install makes it: root's, the web server's group may enter.
        FolderCase{"root's, the web group enters", 0, kWebGroup, 0750, true},
        FolderCase{"the service's own, closed", kService, kServiceGroup, 0700, true},
        FolderCase{"the web group enters, lists nothing", 0, kWebGroup, 0710, true},
        FolderCase{"its own group writes", kService, kServiceGroup, 0770, true},
        FolderCase{"another group writes", 0, kWebGroup, 0770, false},
        FolderCase{"another group only writes", 0, kWebGroup, 0730, false},
        FolderCase{"others enter", 0, kWebGroup, 0751, false},
        FolderCase{"others list", 0, kWebGroup, 0754, false},
        FolderCase{"another account owns it", kOtherAccount, kServiceGroup, 0700, false},
        FolderCase{"another group writes under the sticky bit", 0, kWebGroup, 01770, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SocketFolderRefused, TheServiceDoesNotStartAndMakesNoSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "gives the folder a group of another account's";
  kvt::test::TempDir dir("kvt_webauth_");
  // Root as owner and no bits for others leave the group's write permission as the only fault.
  ASSERT_EQ(chown(dir.path().c_str(), 0, getegid() + 4242), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  Settings settings;
  settings.socketPath = dir.path() + "/socket";
  EXPECT_EQ(serve(settings), 1);
  struct stat st{};
  EXPECT_NE(lstat(settings.socketPath.c_str(), &st), 0);
}

}  // namespace
}  // namespace webauth
