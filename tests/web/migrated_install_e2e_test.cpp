// End-to-end: an administrator saves, through the pages, the system-wide settings a
// migration wrote. The tree is set up as scripts/run sets up an installation: the
// service account "kvtweb" owns the key and the folders the pages write, the registry
// names it ServiceAccount, and lighttpd, started as root, runs itself and the programs
// as that account. The migration (kvtmigr, run as root as the installer runs it) then
// converts an old tree of the previous release into it. The pages can replace what the
// root-run migration made only when the migration gave it the owner and access list
// the pages give their own files; run as root, as the test account is elsewhere, the
// programs could write anything, so this test needs root and skips without it.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kvt_temp_dir.h"
#include "tests/web/web_forms.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

// The service account, a system account as scripts/run makes it.
const ServerAccount kService{"kvtweb", 990, 990};

// The first folder on the way to path that others may not pass through ("" when
// every one lets them): the service account could not reach the tree there.
// The folders on the way to `path` that others cannot pass through.
std::vector<std::string> closedFoldersOnTheWay(const fs::path& path) {
  std::vector<std::string> closed;
  fs::path folder;
  for (const fs::path& part : path.parent_path()) {
    folder /= part;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) closed.push_back(folder.string());
  }
  return closed;
}

// Lets one account pass through folders closed to others (a build tree below /root,
// say) for as long as it lives: an access entry that only allows passing through, and
// on leaving, each folder's list as it was.
class PassageFor {
 public:
  PassageFor(uid_t uid, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      acl_t before = acl_get_file(folder.c_str(), ACL_TYPE_ACCESS);
      acl_t with = before != nullptr ? acl_dup(before) : nullptr;
      acl_entry_t entry;
      acl_permset_t permissions;
      if (with == nullptr || acl_create_entry(&with, &entry) != 0 || acl_set_tag_type(entry, ACL_USER) != 0 ||
          acl_set_qualifier(entry, &uid) != 0 || acl_get_permset(entry, &permissions) != 0 ||
          acl_clear_perms(permissions) != 0 || acl_add_perm(permissions, ACL_EXECUTE) != 0 ||
          acl_calc_mask(&with) != 0 || acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, with) != 0) {
        failed_ = folder;
        if (with != nullptr) acl_free(with);
        if (before != nullptr) acl_free(before);
        return;
      }
      acl_free(with);
      opened_.emplace_back(folder, before);
    }
  }
  ~PassageFor() {
    for (auto& [folder, before] : opened_) {
      acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, before);
      acl_free(before);
    }
  }
  PassageFor(const PassageFor&) = delete;
  PassageFor& operator=(const PassageFor&) = delete;
  // The folder that could not be opened to the account, or "".
  const std::string& failed() const { return failed_; }

 private:
  std::vector<std::pair<std::string, acl_t>> opened_;
  std::string failed_;
};

// A system-wide settings page: its programs, what it edits and the file that holds it.
struct SystemPage {
  const char* client;   // KVT_TAG_CLIENT
  const char* show;     // the program that shows it
  const char* save;     // the program its form posts to
  const char* field;    // a field of the page
  const char* value;    // a new value for it
  const char* file;     // below "tessel"
  std::string stored;   // how the file holds the value
  const char* after;    // the title of the page a save answers with
};

// The system-wide settings pages this test saves.
SystemPage desktopPage() {
  return {"DSKWM", "kvtcgpgt.exe", "kvtcgpst.exe", "KVT_DSKwm*BackgroundColor", "teal", "userbase/SysDef/DSKwm/pref",
          ucs2("DSKwm*BackgroundColor: teal\n").substr(2), "Choose the scope"};
}
SystemPage emulatorPage() {
  return {"TL5250", "kvtcgpgt.exe", "kvtcgpst.exe", "KVT_TL5250*Font", "mono", "userbase/SysDef/TL5250/pref",
          ucs2("TL5250*Font: mono\n").substr(2), "Choose the scope"};
}
SystemPage hardwarePage() {
  return {"TERMINAL", "kvtcgtgt.exe", "kvtcgtst.exe", "KVT_unit_initial_locale", "DE_DE",
          "prodbase/configs/defaults.kvt", "\nset unit-initial-locale=DE_DE\n", "Terminal hardware"};
}

// An old tree of the migration fixtures (tests/migration/fixtures) and the pages that
// save what its migration wrote.
struct MigratedLayout {
  friend void PrintTo(const MigratedLayout& layout, std::ostream* os) { *os << layout.fixture; }
  const char* fixture;
  std::vector<SystemPage> pages;
};

class MigratedInstall : public testing::TestWithParam<MigratedLayout> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: lighttpd takes on the service account only when started as root";
    const char* root = std::getenv("KVT_WEB_ROOT");
    const char* accounts = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    if (root == nullptr || accounts == nullptr) GTEST_SKIP() << "needs the web_migrated_install fixture";
    root_ = root;
    // The programs and the fake accounts' libraries are in the build folder, which
    // may lie below a folder closed to others.
    std::vector<std::string> closed;
    for (const std::string& path : {root_ + "/tessel", std::string(accounts) + "/passwd"})
      for (const std::string& folder : closedFoldersOnTheWay(path))
        if (std::find(closed.begin(), closed.end(), folder) == closed.end()) closed.push_back(folder);
    passage_.emplace(kService.uid, closed);
    if (!passage_->failed().empty())
      GTEST_SKIP() << "the service account cannot be let through " << passage_->failed();

    // The fake accounts and the service account beside them, readable by it.
    fs::permissions(accounts_.path(), fs::perms(0755));
    accounts_.write("passwd", readBytes(std::string(accounts) + "/passwd") + kService.name + ":x:" +
                                  std::to_string(kService.uid) + ":" + std::to_string(kService.gid) +
                                  ":Tessel Manager web server:/nonexistent:/usr/sbin/nologin\n");
    accounts_.write("group", readBytes(std::string(accounts) + "/group") + kService.name + ":x:" +
                                 std::to_string(kService.gid) + ":\n");
    environment_.set("NSS_WRAPPER_PASSWD", accounts_ / "passwd");
    environment_.set("NSS_WRAPPER_GROUP", accounts_ / "group");
    environment_.set("KVT_REGISTRY", root_ + "/etc/kvt_registry.ini");

    installAsScriptsRunDoes();
    migrate();
    server_.emplace(kService);
    ASSERT_TRUE(server_->started()) << server_->errorLog();
  }
  void TearDown() override {
    if (!server_ || !server_->started()) return;
    const std::string log = server_->errorLog();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  // The registry's service account, and the key and the writable folders its own (the
  // event log's common folder and tlld's stay root's).
  void installAsScriptsRunDoes() {
    int rc = 0;
    const std::string out =
        runProgram({root_ + "/bin/kvtreg", "set", "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion",
                    "ServiceAccount", "string", kService.name},
                   {}, "", rc);
    ASSERT_EQ(rc, 0) << out;
    giveToService(root_ + "/etc/kvt_tagkey");
    for (const char* folder : {"/var/log/kvtcgi", "/tessel/userbase", "/tessel/prodbase"}) {
      giveToService(root_ + folder);
      for (const auto& entry : fs::recursive_directory_iterator(root_ + folder))
        giveToService(entry.path().string());
    }
  }
  static void giveToService(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kService.uid, kService.gid), 0) << path;
  }

  // The old tree, with its homes folder beside it where the layout keeps them there,
  // migrated as root; the run reports success.
  void migrate() {
    const fs::path fixture = fs::path(KVT_TEST_SOURCE_DIR) / "tests/migration/fixtures" / GetParam().fixture;
    fs::copy(fixture / "old", fs::path(old_.path()) / "old", fs::copy_options::recursive);
    if (fs::exists(fixture / "users"))
      fs::copy(fixture / "users", fs::path(old_.path()) / "users", fs::copy_options::recursive);
    // The layouts share one installation: the second layout's run finds what the first
    // one's pages saved, which a run keeps unless told to take the old release's version.
    int rc = 0;
    const std::string out =
        runProgram({tessel() + "/davirizu/bin/kvtmigr", "--take-old", old_ / "old"}, {}, "", rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_NE(out.find("KVT7050"), std::string::npos) << out;
  }

  std::string tessel() const { return root_ + "/tessel"; }

  std::string root_;
  std::optional<PassageFor> passage_;  // first made, last undone
  kvt::test::TempDir accounts_{"kvt_accounts_"};
  kvt::test::TempDir old_{"kvt_old_tree_"};
  EnvironmentOverride environment_;
  std::optional<WebServer> server_;
};

// The migrated system preferences and the system hardware file, each saved by the
// administrator through its page, as the service account, with the new value on
// disk. The second layout's run copies the old configs folder over the installed one
// and runs over a tree the first may have migrated already, as a second run with
// --take-old does.
TEST_P(MigratedInstall, AnAdministratorSavesTheMigratedSystemSettings) {
  for (const SystemPage& p : GetParam().pages) {
    SCOPED_TRACE(p.client);
    const std::string file = tessel() + "/" + p.file;
    const std::string migrated = readBytes(file);
    ASSERT_FALSE(migrated.empty()) << "the migration wrote no " << file;
    const std::string cgi = "/tesquill/cgi-bin/";
    const Response page = server_->post(cgi + p.show, pageRequest(*server_, kAlice, p.client, "SYSTEM"),
                                        kAlice.name, kAlice.password);
    ASSERT_EQ(page.status, 200) << page.body;
    const Form form = formOf(page.body, p.save);
    ASSERT_NE(valueIn(form, p.field), "<none>") << page.body;

    const Response saved = server_->post(cgi + p.save, with(form, p.field, p.value), kAlice.name, kAlice.password);
    EXPECT_EQ(saved.body.find("KVT7007"), std::string::npos) << saved.body;
    EXPECT_EQ(titleOf(saved.body), p.after) << saved.body;
    const std::string now = readBytes(file);
    EXPECT_NE(now, migrated);
    EXPECT_NE(now.find(p.stored), std::string::npos) << now;
    // The file the pages wrote in its place is the service account's.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kService.uid);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MigratedInstall,
                         testing::Values(MigratedLayout{"layout1", {desktopPage(), emulatorPage(), hardwarePage()}},
                                         MigratedLayout{"layout2", {emulatorPage(), hardwarePage()}}),
                         [](const testing::TestParamInfo<MigratedLayout>& info) { return std::string(info.param.fixture); });

}  // namespace
}  // namespace kvt_web_test
