// kvtmigr as the installer runs it: an old tree of the previous release's layout,
// written here from a few small files, migrated into a small installation, and what
// the run leaves in the new tree, in the old one and on standard output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "ntshim/eventlog/eventlog.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_lock_holder.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_run_program.h"
#include "tests/support/kvt_small_fs.h"
#include "tests/support/kvt_temp_dir.h"

// The library the installer's-entry tests load, and whether the program start-up it
// calls is to fail as a run out of memory would: this executable stands in for the
// library's start-up (it exports its own, which the loaded library then calls) and
// passes the call on to the library's.
class KVTString;
namespace {
void* gLoadedLibrary = nullptr;
bool gStartThrows = false;
}  // namespace
int startProgram(const KVTString& programId, int argc, char** argv) {
  if (gStartThrows) throw std::bad_alloc();
  using Start = int (*)(const KVTString&, int, char**);
  const auto own = reinterpret_cast<Start>(::dlsym(gLoadedLibrary, "_Z12startProgramRK9KVTStringiPPc"));
  return own(programId, argc, argv);
}

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ucs2(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = readFile(it->path());
  return files;
}

// The program's standard output. kvtmigr exits 0 when the run completed or found
// nothing to migrate, 1 when it failed: its exit status must say what its output says
// (a quiet run says nothing, and must then have completed), unless the test names
// the status it expects.
std::string run(std::vector<std::string> argv, int expectedExit = -1) {
  const kvt::test::ProgramRun r = kvt::test::runProgram(std::move(argv));
  if (expectedExit < 0)
    expectedExit = r.out.find("KVT7049") != std::string::npos || r.out.find("Migration failed") != std::string::npos ||
                           r.out.find("stopped") != std::string::npos
                       ? 1
                       : 0;
  EXPECT_EQ(r.exitCode, expectedExit) << r.out;
  return r.out;
}

std::string principal(const ntshim::AclPrincipal& who) {
  if (who.isGroup) {
    const struct group* g = ::getgrgid(who.id);
    return "group:" + (g != nullptr ? std::string(g->gr_name) : std::to_string(who.id));
  }
  const struct passwd* p = ::getpwuid(who.id);
  return "user:" + (p != nullptr ? std::string(p->pw_name) : std::to_string(who.id));
}

// The fixture trees: an old tree of each layout with the tree the run must leave
// below the install location ("expected/"), byte for byte, and the access list of every
// file and folder there ("expected-acls.txt"). KVT_UPDATE_MIGRATION_FIXTURES=1 writes
// the expected side from a run, for review before it is checked in.
std::string accessLists(const fs::path& root) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(fs::relative(it->path(), root).string());
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& path : paths) {
    for (bool defaults : {false, true}) {
      if (defaults && !fs::is_directory(root / path)) continue;
      std::vector<ntshim::AclEntry> entries;
      // What has no list to read (a link the run left alone) shows none.
      (void)ntshim::readAccessList((root / path).string(), defaults, entries);
      out += path + (defaults ? " (default):" : ":");
      for (const auto& e : entries) {
        out += " " + principal(e.who) + ":";
        out += (e.rights & 4) ? 'r' : '-';
        out += (e.rights & 2) ? 'w' : '-';
        out += (e.rights & 1) ? 'x' : '-';
      }
      out += "\n";
    }
  }
  return out;
}

class MigrationRun : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KVT_REGISTRY", (temp_ / "registry.ini").c_str(), 1);
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", loc_.string()), ntshim::kRegOk);
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "EventLogDir", (temp_ / "log")),
              ntshim::kRegOk);
    fs::create_directories(temp_ / "log");
    fs::create_directories(loc_ / "userbase");
    fs::create_directories(loc_ / "prodbase/configs");
    fs::copy_file(fs::path(KVT_TEST_SOURCE_DIR) / "data/configs/configd.doc",
                  loc_ / "prodbase/configs/configd.doc", fs::copy_options::none);
    fs::create_directories(loc_ / "prodbase/SysDef");
    fs::copy_file(KVT_SHIPPED_INETVARS, loc_ / "prodbase/SysDef/inetvars.kvt");
    writeOldTree();
  }
  void TearDown() override { ::unsetenv("KVT_REGISTRY"); }

  // The previous release's layout: names as Windows kept them, in mixed case.
  void writeOldTree() {
    writeFile(old_ / "UserData/SysDef/DSKwm/pref",
              "! window manager\nDSKwm.font: fixed\nDSKwm.useIconBox: on\nDSKwm.menuFont: x\n");
    writeFile(old_ / "UserData/SysDef/startup.kvt", "SET HTTP_PROXY=proxy:80\r\n");
    writeFile(old_ / "UserData/alice/TL5250/pref",
              "TL5250*Keymap101Path: /tessel/UserData/alice/TL5250/K/k1\nTL5250*ColorMapPath: 0\n");
    writeFile(old_ / "UserData/alice/TL5250/K/k1", "keymap\n");
    writeFile(old_ / "UserData/alice/alice.tlu", "set pref-screensaver-bitmap-file=\"C:/pics/fish.bmp\"\n");
    writeFile(old_ / "UserData/stranger/TL5250/pref", "x: y\n");
    writeFile(old_ / "Configs/defaults.kvt", "set unit-initial-locale=\"DE_DE\"\n");
    writeFile(old_ / "Configs/t1.tlt", "set boot-prom-update-file=\"x\"\n");
    writeFile(temp_ / "Users/alice/TLB/.tlb-hotlist-default.html",
              "<title>Mine</title><a href=http://x/>X</a>");
    writeFile(temp_ / "outside.txt", "secret\n");
    fs::create_symlink(temp_ / "outside.txt", old_ / "UserData/alice/TL5250/K/link");
  }

  kvt::test::TempDir temp_;
  fs::path loc_ = fs::path(temp_ / "tessel");
  fs::path old_ = fs::path(temp_ / "old");
};

TEST_F(MigrationRun, ConvertsTheOldTreeAndLeavesItUntouched) {
  const auto oldBefore = treeOf(old_);
  const std::string out = run({KVTMIGR_BINARY, old_.string() + "\\"});
  // The link the old tree holds is named, and the run does not claim to be complete.
  EXPECT_NE(out.find((old_ / "UserData/alice/TL5250/K/link").string() + "\" is a symbolic link"),
            std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  EXPECT_EQ(treeOf(old_), oldBefore);

  EXPECT_EQ(readFile(loc_ / "userbase/SysDef/DSKwm/pref"),
            ucs2("mwm*fontList: fixed\nmwm*useIconBox: True\nLogin*TaskButtons*fontList: fixed\n"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/pref"),
            ucs2("TL5250*KeymapPath: 1\nTL5250*ColorMapPath: 0\n"
                 "TL5250*Keymap101Path: /tesvane/userbase/users/alice/TL5250/K/k1\n"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
  // A link in the old tree is neither followed nor copied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(loc_ / "userbase/users/alice/TL5250/K/link")));
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users/stranger"));

  const std::string bookmarks = readFile(loc_ / "userbase/home/alice/NAV/bookmarks.html");
  EXPECT_NE(bookmarks.find("<TITLE>Mine</TITLE>"), std::string::npos);
  EXPECT_NE(bookmarks.find("<A HREF=http://x/ ADD_DATE="), std::string::npos);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/TLB"));

  const std::string defaults = readFile(loc_ / "prodbase/configs/defaults.kvt");
  EXPECT_NE(defaults.find("set unit-initial-locale=EN_US"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("Local Parallel Printer"), std::string::npos);
  EXPECT_NE(readFile(loc_ / "prodbase/configs/t1.tlt").find("set boot-prom-update-file=nil"),
            std::string::npos);
  const std::string tlu = readFile(loc_ / "userbase/users/alice/alice.tlu");
  EXPECT_NE(tlu.find("/tesvane/prodbase/SysDef/fish.bmp"), std::string::npos) << tlu;
  EXPECT_NE(tlu.find("read /tesvane/userbase/users/alice/alice.usr\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(loc_ / "userbase/SysDef/envvars.kvt"));
  EXPECT_TRUE(fs::exists(loc_ / "prodbase/configs/defaults.dft"));
  EXPECT_FALSE(fs::exists(loc_ / "OldConfigs"));
}

// The status of every file of a tree: content, mode, owner and inode, so that a file
// written again with the same bytes shows.
std::map<std::string, std::string> statesOf(const fs::path& root) {
  std::map<std::string, std::string> states;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // A folder's own times change with the run's passing work in it (its TLB folder).
    if (S_ISDIR(st.st_mode)) continue;
    std::string state =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) state += " " + readFile(it->path());
    states[fs::relative(it->path(), root).string()] = state;
  }
  return states;
}

// A second run of a finished migration changes nothing: no file is written again, the
// bookmark file keeps its name, and every list stays.
TEST_F(MigrationRun, ASecondRunLosesNothing) {
  writeFile(old_ / "UserData/alice/startup.kvt", "SET X=1\r\n");
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::string first = run({KVTMIGR_BINARY, old_.string()});
  ASSERT_NE(first.find("KVT7050"), std::string::npos) << first;
  const auto before = statesOf(loc_ / "userbase");
  const auto configs = statesOf(loc_ / "prodbase");
  const std::string lists = accessLists(loc_);
  const std::string out = run({KVTMIGR_BINARY, old_.string(), "INSTALL"});
  EXPECT_EQ(out, "");
  EXPECT_EQ(statesOf(loc_ / "userbase"), before);
  EXPECT_EQ(statesOf(loc_ / "prodbase"), configs);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/NAV/CorvelBrowser.html"));
  EXPECT_EQ(accessLists(loc_), lists);
}

// What was saved since a run wrote a file, or before the first run, is kept and named;
// --take-old takes the previous release's version instead.
TEST_F(MigrationRun, FilesChangedSinceARunAreKeptAndNamed) {
  // Saved on the pages before the first run.
  writeFile(loc_ / "prodbase/configs/defaults.kvt", "set unit-initial-locale=FR_FR\n");
  writeFile(loc_ / "userbase/users/alice/envvars.kvt", ucs2("LANG=fr_FR\n"));
  writeFile(old_ / "UserData/alice/startup.kvt", "SET X=1\r\n");
  const std::string first = run({KVTMIGR_BINARY, old_.string()});
  for (const char* kept : {"prodbase/configs/defaults.kvt", "userbase/users/alice/envvars.kvt"})
    EXPECT_NE(first.find("\"" + (loc_ / kept).string() + "\" was changed since a migration wrote it, or was "
                         "saved before the first one: it was kept. To take the previous release's version "
                         "instead, run kvtmigr again with --take-old."),
              std::string::npos) << kept << first;
  EXPECT_EQ(readFile(loc_ / "prodbase/configs/defaults.kvt"), "set unit-initial-locale=FR_FR\n");
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/envvars.kvt"), ucs2("LANG=fr_FR\n"));
  const std::string converted = readFile(loc_ / "userbase/users/alice/TL5250/pref");

  // A preference saved on the pages after the first run.
  const std::string saved = ucs2("TL5250*AutoConnect: true\n");
  writeFile(loc_ / "userbase/users/alice/TL5250/pref", saved);
  const std::string second = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/pref"), saved);
  EXPECT_NE(second.find("\"" + (loc_ / "userbase/users/alice/TL5250/pref").string() + "\" was changed since"),
            std::string::npos) << second;
  EXPECT_EQ(countOf(second, "was changed since"), 3u) << second;

  const std::string taken = run({KVTMIGR_BINARY, "--take-old", old_.string()});
  EXPECT_EQ(countOf(taken, "was changed since"), 0u) << taken;
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/pref"), converted);
  EXPECT_NE(readFile(loc_ / "prodbase/configs/defaults.kvt").find("Local Parallel Printer"), std::string::npos);
}

// A record a user could have written is not trusted: it is named and replaced, and a
// file it alone would let the run replace is kept.
TEST_F(MigrationRun, ARecordNotRootsAloneIsNotTrusted) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  run({KVTMIGR_BINARY, old_.string()});
  const fs::path record = loc_ / "MigrationRecord";
  ASSERT_EQ(::chown(record.c_str(), 2002, 2000), 0);
  // What the first run wrote, which a trusted record would let the run replace.
  const fs::path pref = loc_ / "userbase/users/alice/TL5250/pref";
  const std::string written = readFile(pref);
  writeFile(old_ / "UserData/alice/TL5250/pref", "TL5250*ColorMapPath: 1\n");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("\"" + record.string() + "\" was not root's alone: it was not trusted and was replaced."),
            std::string::npos) << out;
  EXPECT_NE(out.find("\"" + pref.string() + "\" was changed since"), std::string::npos) << out;
  EXPECT_EQ(readFile(pref), written);
  struct stat st {};
  ASSERT_EQ(::lstat(record.c_str(), &st), 0);
  EXPECT_TRUE(st.st_uid == 0 && (st.st_mode & 0777) == 0600);
}

// A run cut short by a power failure may leave files of its last batch empty, and the
// record's entries of that batch lost with them. The next run replaces an empty file
// such a run left (and names it), whatever the entries, and still keeps a file that
// holds anything else; after a run that ended, an empty file is a change like any other.
TEST_F(MigrationRun, EmptyFilesARunCutShortLeftAreReplaced) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::string first = run({KVTMIGR_BINARY, old_.string()});
  ASSERT_NE(first.find("KVT7050"), std::string::npos) << first;
  const fs::path record = loc_ / "MigrationRecord";
  const std::string finished = readFile(record);
  ASSERT_EQ(finished.substr(finished.size() - 10), std::string("run ended", 10));
  const fs::path keymap = loc_ / "userbase/users/alice/TL5250/K/k1";
  const fs::path bookmarks = loc_ / "userbase/home/alice/NAV/bookmarks.html";
  const fs::path pref = loc_ / "userbase/users/alice/TL5250/pref";
  const std::string migratedBookmarks = readFile(bookmarks);

  // The state a power failure during the first run's only batch leaves: its start on
  // disk, its entries and its end lost, two of its files empty, and a preference
  // saved on the pages since.
  std::ofstream(record, std::ios::binary | std::ios::trunc) << std::string("run begun", 10);
  for (const fs::path& torn : {keymap, bookmarks}) std::ofstream(torn, std::ios::binary | std::ios::trunc);
  const std::string saved = ucs2("TL5250*AutoConnect: true\n");
  writeFile(pref, saved);
  const std::string second = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(readFile(keymap), "keymap\n");
  EXPECT_EQ(readFile(bookmarks), migratedBookmarks);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/NAV/CorvelBrowser.html"));
  for (const fs::path& torn : {keymap, bookmarks})
    EXPECT_NE(second.find("\"" + torn.string() + "\" was left empty by an earlier run that was cut short (killed, "
                          "or a power failure): it was replaced."),
              std::string::npos) << torn << second;
  EXPECT_EQ(countOf(second, "was left empty"), 2u) << second;
  EXPECT_EQ(readFile(pref), saved);
  EXPECT_NE(second.find("\"" + pref.string() + "\" was changed since"), std::string::npos) << second;

  // An empty file a user left after a run that ended is kept.
  std::ofstream(keymap, std::ios::binary | std::ios::trunc);
  const std::string third = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(readFile(keymap), "");
  EXPECT_NE(third.find("\"" + keymap.string() + "\" was changed since"), std::string::npos) << third;
  EXPECT_EQ(countOf(third, "was left empty"), 0u) << third;
}

// The exit status tells an installer how the run ended; --help answers with the usage.
TEST_F(MigrationRun, TheExitStatusSaysHowTheRunEnded) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: kvtmigr [--take-old] [OLD-ROOT] [install]"},
      {{temp_ / "nothing"}, 1, "Migration failed."},
      {{old_.string()}, 1, "KVT7049"},  // the planted link
      {{"--no-such-option"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{KVTMIGR_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const kvt::test::ProgramRun r = kvt::test::runProgram(argv);
    EXPECT_EQ(r.exitCode, c.status) << c.args.front() << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args.front() << r.out;
  }
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const kvt::test::ProgramRun done = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(done.exitCode, 0) << done.out;
  EXPECT_NE(done.out.find("KVT7050"), std::string::npos) << done.out;
}

// What the run makes in the system's folders is writable by the account the pages run
// as (the registry's service account), as the files the pages make there are.
TEST_F(MigrationRun, ThePagesAccountMayWriteWhatTheRunMade) {
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "ServiceAccount", "carol"), ntshim::kRegOk);
  writeFile(old_ / "UserData/SysDef/TL5250/pref", "TL5250*ColorMapPath: 0\n");
  run({KVTMIGR_BINARY, old_.string()});
  const std::string lists = accessLists(loc_);
  for (const char* line : {"userbase/SysDef: ", "userbase/SysDef/DSKwm: ", "userbase/SysDef/TL5250 (default): ",
                           "userbase/SysDef/DSKwm/pref: ", "userbase/SysDef/TL5250/pref: ",
                           "prodbase/configs/defaults.kvt: ", "prodbase/configs/defaults.dft: "}) {
    const std::size_t at = lists.find("\n" + std::string(line));
    ASSERT_NE(at, std::string::npos) << line;
    const std::string entry = lists.substr(at + 1, lists.find('\n', at + 1) - at - 1);
    EXPECT_NE(entry.find("user:carol:rw"), std::string::npos) << entry;
  }
}

// A run while another is under way refuses, says that and only that (quiet or not),
// logs it with its own message and changes nothing.
TEST_F(MigrationRun, ASecondRunAtOnceRefuses) {
  const int held = ::open((loc_ / "MigrationLock").c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const char* quiet : {"", "install"}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> argv{KVTMIGR_BINARY, old_.string()};
    if (*quiet != '\0') argv.push_back(quiet);
    const std::string out = run(argv, 1);
    EXPECT_EQ(out, "KVTMIGR: Another migration into \"" + loc_.string() + "\" is under way; this one changed nothing.\n");
    EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
    EXPECT_FALSE(fs::exists(loc_ / "OldConfigs"));
    EXPECT_FALSE(fs::exists(loc_ / "MigrationRecord"));
  }
  ::close(held);
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  const auto logged = [&records](std::uint32_t index) {
    return std::count_if(records.begin(), records.end(), [index](const auto& r) { return r.eventId == index; });
  };
  EXPECT_EQ(logged(121), 2);  // KVT7086
  EXPECT_EQ(logged(47), 0);   // KVT7049
}

TEST_F(MigrationRun, AFailedFileIsReportedAndTheRunGoesOn) {
  fs::create_directories(loc_ / "prodbase/configs/t1.tlt");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7044"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  EXPECT_EQ(readFile(old_ / "Configs/t1.tlt"), "set boot-prom-update-file=\"x\"\n");
  EXPECT_TRUE(fs::exists(loc_ / "userbase/home/alice/NAV/bookmarks.html"));
}

// Without the shipped Internet-variable names no startup file can be converted: each
// one it stops is named, although the run converts in place.
TEST_F(MigrationRun, AMissingShippedFileIsReportedForEveryStartupFile) {
  fs::remove(loc_ / "prodbase/SysDef/inetvars.kvt");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7028"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7044"), std::string::npos);
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  // The old file is never put unconverted at the new name, where the terminals read it.
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef/startup.kvt"));
}

// An installed tree of the current layout migrated in place ("install" alone): no copy,
// new access lists on the user and home folders, and the terminals' language line.
TEST_F(MigrationRun, InPlaceQuietlyRenewsAccessListsAndTheLanguageLine) {
  writeFile(loc_ / "userbase/ntr3migr.txt", "");
  writeFile(loc_ / "userbase/users/bob/bob.tlu", "x\n");
  writeFile(loc_ / "userbase/home/bob/NAV/bookmarks.html", "y\n");
  const fs::path defaults = loc_ / "prodbase/configs/defaults.kvt";
  fs::copy_file(fs::path(KVT_TEST_SOURCE_DIR) / "data/configs/defaults.kvt", defaults);
  const std::string out = run({KVTMIGR_BINARY, "install"});
  EXPECT_EQ(out, "");
  EXPECT_NE(readFile(defaults).find("\nset unit-initial-locale=\"EN_US\"\n"), std::string::npos);
  // The language line an administrator set since is theirs: the record keeps it.
  writeFile(defaults, "set unit-initial-locale=\"DE_DE\"\nset x=1\n");
  const std::string again = run({KVTMIGR_BINARY});
  EXPECT_EQ(readFile(defaults), "set unit-initial-locale=\"DE_DE\"\nset x=1\n");
  EXPECT_NE(again.find("\"" + defaults.string() + "\" was changed since"), std::string::npos) << again;
  std::vector<ntshim::AclEntry> entries;
  ASSERT_EQ(ntshim::readAccessList((loc_ / "userbase/users/bob/bob.tlu").string(), false, entries), 0);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(principal(e.who));
  EXPECT_NE(std::find(names.begin(), names.end(), "user:bob"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "group:kvtuser"), names.end());
  entries.clear();
  ASSERT_EQ(ntshim::readAccessList((loc_ / "userbase/home/bob/NAV/bookmarks.html").string(), false, entries), 0);
  names.clear();
  for (const auto& e : entries) names.push_back(principal(e.who));
  EXPECT_NE(std::find(names.begin(), names.end(), "user:bob"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "group:kvtuser"), names.end());
}

TEST_F(MigrationRun, AnInvalidOldRootWritesOnlyTheConsoleText) {
  fs::create_directories(temp_ / "empty");
  const std::string out = run({KVTMIGR_BINARY, (temp_ / "empty")});
  EXPECT_EQ(out, "KVTMIGR: Migration failed.\nThe migration path specified, \"" + (temp_ / "empty") +
                     "\", is not a valid\nTessel Manager directory.\n");
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
  // A path that is not there is said so.
  EXPECT_EQ(run({KVTMIGR_BINARY, (temp_ / "nothing")}),
            "KVTMIGR: Migration failed.\nThe migration path specified, \"" + (temp_ / "nothing") +
                "\", does not exist.\n");
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
}

// The installer's way in: the library loaded at run time and its one-argument entry
// called in this process.
TEST_F(MigrationRun, TheLoadedLibraryRunsThroughItsInstallerEntry) {
  void* library = ::dlopen(KVTMIGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  gLoadedLibrary = library;
  auto entry = reinterpret_cast<int (*)(const char*)>(::dlsym(library, "MainDLLEntry"));
  ASSERT_NE(entry, nullptr) << ::dlerror();
  const std::string nothing = temp_ / "nothing";
  const int lineBuffered = __flbf(stdout);
  const fs::path folder = fs::current_path();
  testing::internal::CaptureStdout();
  const int result = entry(nothing.c_str());
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "KVTMIGR: Migration failed.\nThe migration path specified, \"" + nothing +
                     "\", does not exist.\n");
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
  // Standard output is left as the caller had it: its buffer is no storage of the
  // library, which goes with dlclose, and it buffers as before; so is the folder.
  Dl_info owner{};
  if (stdout->_IO_buf_base != nullptr && ::dladdr(stdout->_IO_buf_base, &owner) != 0 && owner.dli_fname != nullptr) {
    EXPECT_NE(fs::path(owner.dli_fname).filename(), fs::path(KVTMIGR_LIBRARY).filename());
  }
  EXPECT_EQ(__flbf(stdout), lineBuffered);
  EXPECT_EQ(fs::current_path(), folder);
  ::dlclose(library);
  std::printf("%s", "");  // the caller's next write to standard output
  std::fflush(stdout);
}

// Nothing thrown in a run (no memory, say) crosses into the installer: either entry
// point says why the run stopped and returns failure.
TEST_F(MigrationRun, TheInstallerEntriesLetNoExceptionThrough) {
  void* library = ::dlopen(KVTMIGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  gLoadedLibrary = library;
  auto dllEntry = reinterpret_cast<int (*)(const char*)>(::dlsym(library, "MainDLLEntry"));
  auto exeEntry = reinterpret_cast<int (*)(int, char**)>(::dlsym(library, "MainEXEEntry"));
  ASSERT_TRUE(dllEntry != nullptr && exeEntry != nullptr) << ::dlerror();
  std::string name = "kvtmigr", root = old_.string();
  char* argv[] = {name.data(), root.data(), nullptr};
  gStartThrows = true;
  testing::internal::CaptureStdout();
  const int fromDll = dllEntry(root.c_str());
  const int fromExe = exeEntry(2, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  gStartThrows = false;
  ::dlclose(library);
  EXPECT_EQ(fromDll, 0);
  EXPECT_EQ(fromExe, 0);
  EXPECT_EQ(countOf(out, "KVTMIGR: The migration stopped: std::bad_alloc.\n"), 2u) << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
}

TEST_F(MigrationRun, AnEmptyLocationStopsBeforeAnythingIsWritten) {
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", ""), ntshim::kRegOk);
  const std::string out = run({KVTMIGR_BINARY, old_.string()}, 1);
  EXPECT_NE(out.find("\"Location\""), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
}

class FixtureTree : public MigrationRun, public testing::WithParamInterface<const char*> {};

TEST_P(FixtureTree, MigratesToTheExpectedTree) {
  const fs::path fixture = fs::path(KVT_TEST_SOURCE_DIR) / "tests/migration/fixtures" / GetParam();
  fs::remove_all(old_);
  fs::remove_all(temp_ / "Users");
  fs::copy(fixture / "old", old_, fs::copy_options::recursive);
  if (fs::exists(fixture / "users")) fs::copy(fixture / "users", temp_ / "users", fs::copy_options::recursive);
  if (std::string(GetParam()) == "layout2") {
    fs::remove_all(loc_ / "prodbase/configs");
    fs::create_directories(loc_ / "prodbase/configs");
    fs::copy_file(fs::path(KVT_TEST_SOURCE_DIR) / "data/configs/configd.doc", loc_ / "prodbase/configs/configd.doc");
  }
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;

  const fs::path expected = fixture / "expected";
  // The run's lock and its record of what it wrote are root's alone, and no part of
  // the migrated tree.
  for (const char* own : {"MigrationLock", "MigrationRecord"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((loc_ / own).c_str(), &st), 0) << own;
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0600) << own;
    std::vector<ntshim::AclEntry> entries;
    EXPECT_EQ(ntshim::readAccessList((loc_ / own).string(), false, entries), 0);
    EXPECT_TRUE(entries.empty()) << own;
    fs::remove(loc_ / own);
  }
  const std::string acls = accessLists(loc_);
  if (::getenv("KVT_UPDATE_MIGRATION_FIXTURES") != nullptr) {
    fs::remove_all(expected);
    fs::copy(loc_, expected, fs::copy_options::recursive);
    writeFile(fixture / "expected-acls.txt", acls);
  }
  // The installation's own inputs are not part of the result.
  auto result = treeOf(loc_);
  result.erase("prodbase/configs/configd.doc");
  result.erase("prodbase/SysDef/inetvars.kvt");
  if (::getenv("KVT_UPDATE_MIGRATION_FIXTURES") != nullptr) {
    fs::remove(expected / "prodbase/configs/configd.doc");
    fs::remove(expected / "prodbase/SysDef/inetvars.kvt");
  }
  EXPECT_EQ(result, treeOf(expected));
  EXPECT_EQ(acls, readFile(fixture / "expected-acls.txt"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FixtureTree, testing::Values("layout1", "layout2"));

// The old tree came from Windows, where names matched in any letter case: the user
// folders, the folders and files inside them and the configs are found and converted
// under the names the current release uses.
TEST_F(MigrationRun, NamesInAnotherCaseAreMigrated) {
  fs::remove_all(old_);
  fs::remove_all(temp_ / "Users");
  writeFile(old_ / "UserData/sysdef/dskWM/pref", "DSKwm.font: fixed\n");
  writeFile(old_ / "UserData/Bob/nav/pref", "x: 1\n");
  writeFile(old_ / "UserData/Bob/tl5250/pref", "TL5250*ColorMapPath: 0\n");
  writeFile(old_ / "UserData/Bob/DSKWM/pref", "DSKwm.useIconBox: on\n");
  writeFile(old_ / "UserData/Bob/Startup.kvt", "SET HTTP_PROXY=proxy:80\r\n");
  writeFile(old_ / "UserData/Bob/login/PREF", "y: 2\n");
  writeFile(old_ / "CONFIGS/DEFAULTS.KVT", "set pref-screensaver-bitmap-file=\"C:/pics/fish.bmp\"\n");
  writeFile(old_ / "CONFIGS/T2.TLT", "set boot-prom-update-file=\"x\"\n");
  writeFile(old_ / "CONFIGS/LAB.TRM", "trm\n");
  writeFile(old_ / "CONFIGS/LAB", "read standard.kvt\nread LAB.tlt\nread LAB.trm");
  writeFile(temp_ / "USERS/bob/Tlb/.tlb-hotlist-default.html", "<title>Mine</title><a href=http://x/>X</a>");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;

  EXPECT_EQ(readFile(loc_ / "userbase/SysDef/DSKwm/pref"), ucs2("mwm*fontList: fixed\nLogin*TaskButtons*fontList: fixed\n"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/bob/NAV/pref"), ucs2("x: 1\n"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/bob/DSKwm/pref"), ucs2("mwm*useIconBox: True\n"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/bob/TL5250/pref").substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(readFile(loc_ / "userbase/users/bob/startup.kvt").substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(readFile(loc_ / "userbase/home/bob/Login/pref"), ucs2("y: 2\n"));
  EXPECT_NE(readFile(loc_ / "userbase/home/bob/NAV/bookmarks.html").find("<TITLE>Mine</TITLE>"), std::string::npos);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/bob/TLB"));
  EXPECT_NE(readFile(loc_ / "prodbase/configs/defaults.kvt").find("/tesvane/prodbase/SysDef/fish.bmp"),
            std::string::npos);
  // A terminal's files under the endings the pages and its stub file ask for.
  EXPECT_NE(readFile(loc_ / "prodbase/configs/T2.tlt").find("set boot-prom-update-file=nil"), std::string::npos);
  EXPECT_EQ(readFile(loc_ / "prodbase/configs/LAB.trm"), "trm\n");
  EXPECT_EQ(readFile(loc_ / "prodbase/configs/LAB"), "read standard.kvt\nread LAB.tlt\nread LAB.trm");
  EXPECT_FALSE(fs::exists(loc_ / "prodbase/configs/T2.TLT"));
}

// What went wrong is said as such: bytes the old files' code page cannot convert, and
// a missing homes folder, which is named and does not stop the run.
TEST_F(MigrationRun, MessagesSayWhatHappened) {
  writeFile(old_ / "UserData/alice/TL5250/K/k2", "bad \x81\x8D\x90 bytes\n");
  writeFile(old_ / "UserData/alice/DSKwm/pref", "DSKwm.font: \x81\x8D\n");
  fs::remove_all(temp_ / "Users");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  // Named by the old tree's file, not by the run's work copy of it, with what is wrong
  // in it and where.
  // The byte and its line, and that the old file is to be mended and the run repeated.
  for (const char* file : {"alice/TL5250/K/k2", "alice/DSKwm/pref"})
    EXPECT_EQ(countOf(out, "could not convert " + (old_ / "UserData" / file).string() +
                               ": its line 1 holds the byte 0x81, which code page 1252 does not define, and the "
                               "previous release's settings files are text of code page 1252 in lines ended by LF "
                               "or CR LF (mend the old file, or save it again as such text, then run the migration "
                               "again)"),
              1u)
        << file << out;
  EXPECT_EQ(out.find("KVT7052"), std::string::npos) << out;
  EXPECT_EQ(out.find("OldUserBase"), std::string::npos) << out;
  EXPECT_EQ(out.find("rc=84"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7043"), std::string::npos) << out;
  EXPECT_NE(out.find("The old homes folder \"" + (temp_ / "users/") + "\" was not found"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7504"), std::string::npos) << out;
  // The run went on: the users' own settings are there.
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
}

// A home's Login file is named by the file the run read: the home's own, or the one of
// the user's settings folder that takes its place, and a home's file that loses so is
// named as not carried (a warning).
TEST_F(MigrationRun, LoginFilesAreNamedByTheFileTheRunRead) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path folders = old_ / "UserData/alice/Login/pref", homes = temp_ / "Users/alice/Login/pref";
  const fs::path converted = loc_ / "userbase/home/alice/Login/pref";
  writeFile(folders, "from: folder\n");
  writeFile(homes, "from: home\n");
  std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(readFile(converted), ucs2("from: folder\n"));
  EXPECT_EQ(countOf(out, "\"" + homes.string() + "\" was not carried over: the user's settings folder holds a file of "
                         "the same name, " + folders.string() + ", which was carried to the home in its place"),
            1u) << out;

  const struct {
    fs::path bad, other;
  } cases[] = {{folders, homes}, {homes, folders}};
  for (const auto& c : cases) {
    fs::remove(converted);
    writeFile(c.bad, "from: \x81\n");
    fs::remove(c.other);
    out = run({KVTMIGR_BINARY, old_.string()});
    EXPECT_EQ(countOf(out, "could not convert " + c.bad.string() + ": its line 1 holds the byte 0x81"), 1u) << out;
    EXPECT_EQ(out.find(c.other.string()), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(converted));
  }
}

// A disk that fills during a copy: the run says so (KVT7084, not an unknown error), no
// part of the file it was copying is left in the new tree (each copy goes to a work
// file that takes its name only once complete), what was copied before it is whole,
// and the old tree is as it was.
TEST_F(MigrationRun, ADiskThatFillsDuringACopyLeavesNoPartialCopy) {
  kvt::test::SmallFileSystem userbase((loc_ / "userbase").string());
  if (!userbase.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  writeFile(old_ / "UserData/alice/TL5250/K/big", std::string(1024 * 1024, 'x'));
  const auto oldBefore = treeOf(old_);

  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7084"), std::string::npos) << out;
  EXPECT_NE(out.find("The disk became full at " + (loc_ / "userbase/users/alice/TL5250/K/big").string() +
                     ": the migration program was writing it"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7504"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  EXPECT_EQ(treeOf(old_), oldBefore);

  const fs::path copied = loc_ / "userbase/users/alice";
  ASSERT_TRUE(fs::is_directory(copied));
  EXPECT_FALSE(fs::exists(copied / "TL5250/K/big"));
  // The run stops at the full disk: a file the steps carry is converted or not there,
  // never the old file at the new name; everything else is the old file, whole.
  if (fs::exists(copied / "TL5250/pref")) {
    EXPECT_EQ(readFile(copied / "TL5250/pref").substr(0, 2), "\xFE\xFF");
  }
  for (const auto& [name, bytes] : treeOf(copied)) {
    if (name == "TL5250/pref" || name == "alice.tlu") continue;
    const auto old = oldBefore.find("UserData/alice/" + name);
    ASSERT_NE(old, oldBefore.end()) << name << " is no file of the old tree";
    EXPECT_TRUE(bytes == old->second) << name << " differs from the old tree's file";
  }
}

// Two user folders of one account in different letter case are not merged: both are
// named, neither is migrated, and the run does not claim success.
TEST_F(MigrationRun, TwoFoldersOfOneAccountAreReportedNotMerged) {
  writeFile(old_ / "UserData/Alice/TL5250/pref", "a: 1\n");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  for (const char* folder : {"UserData/Alice", "UserData/alice"})
    EXPECT_NE(out.find((old_ / folder).string() + "\" matches another name"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users/alice"));
}

// What a user can plant in the folders the first run gave them, and the second run, as
// the administrator runs it again, must leave alone and report.
struct Planted {
  friend void PrintTo(const Planted& planted, std::ostream* os) { *os << planted.name; }
  const char* name;
  const char* link;    // below the install location
  const char* target;  // below the test folder (the install location is its "tessel")
};

class SecondRun : public MigrationRun, public testing::WithParamInterface<Planted> {
 protected:
  // Files outside the install as the user found them, with their lists.
  void writeOutside() {
    writeFile(temp_ / "outside/preferences", "mine\n");
    writeFile(temp_ / "outside/cookie.jar", "jar\n");
    writeFile(temp_ / "outside/pref", "outside pref\n");
    writeFile(temp_ / "outside/.tlb-prefs", "p\n");
    writeFile(temp_ / "victim/owned.txt", "victim\n");
  }
  std::map<std::string, std::string> outsideState() {
    auto state = treeOf(temp_ / "outside");
    for (const auto& [name, text] : treeOf(temp_ / "victim")) state["victim/" + name] = text;
    state["lists"] = accessLists(temp_ / "outside") + accessLists(temp_ / "victim");
    struct stat st {};
    ::stat((temp_ / "victim/owned.txt").c_str(), &st);
    state["victim inode"] = std::to_string(st.st_ino);
    return state;
  }
};

TEST_P(SecondRun, LeavesWhatALinkReachesAlone) {
  const Planted planted = GetParam();
  writeFile(old_ / "UserData/SysDef/NAV/pref", "s: 1\n");
  writeFile(old_ / "UserData/alice/NAV/pref", "x: 1\n");
  writeFile(old_ / "UserData/alice/Login/pref", "y: 2\n");
  writeFile(temp_ / "Users/alice/NAV/preferences", "old\n");
  writeFile(temp_ / "Users/alice/TLB/cookie.jar", "old jar\n");
  run({KVTMIGR_BINARY, old_.string()});

  writeOutside();
  const fs::path link = loc_ / planted.link;
  fs::remove_all(link);
  fs::create_symlink(temp_ / planted.target, link);
  const std::string sysDefList = accessLists(loc_ / "userbase/SysDef/NAV");
  const auto before = outsideState();

  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(outsideState(), before) << out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(out.find(link.string() + "\" is a symbolic link"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  // The system's browser preferences never get a user's entry.
  EXPECT_EQ(accessLists(loc_ / "userbase/SysDef/NAV").find("user:alice"), std::string::npos);
  EXPECT_EQ(accessLists(loc_ / "userbase/SysDef/NAV"), sysDefList);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SecondRun,
    testing::Values(Planted{"HomeNav", "userbase/home/alice/NAV", "outside"},
                    Planted{"HomeTlb", "userbase/home/alice/TLB", "outside"},
                    Planted{"HomeLogin", "userbase/home/alice/Login", "outside"},
                    Planted{"UserNav", "userbase/users/alice/NAV", "tessel/userbase/SysDef/NAV"},
                    Planted{"UserLogin", "userbase/users/alice/Login", "outside"},
                    Planted{"UserFolder", "userbase/users/alice", "outside"},
                    Planted{"KeymapFile", "userbase/users/alice/TL5250/K/k1", "victim/owned.txt"},
                    Planted{"PreferenceFile", "userbase/users/alice/TL5250/pref", "victim/owned.txt"}),
    [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// A name is one path component: names that would climb out of their folder, in the
// new tree a user owns and in the old one, are reported and skipped.
TEST_F(SecondRun, ANameIsNeverAPath) {
  const std::string climb = "..\\..\\..\\..\\..\\..\\victim\\owned.txt";
  writeFile(old_ / "Configs" / "a\\b.tlt", "set x=1\n");
  run({KVTMIGR_BINARY, old_.string()});
  writeOutside();
  writeFile(loc_ / "userbase/users/alice/TL5250/K" / climb, "planted\n");
  const auto before = outsideState();

  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(outsideState(), before) << out;
  // Printed names spell a backslash \x5c, as every log line does.
  const std::string climbSaid = "..\\x5c..\\x5c..\\x5c..\\x5c..\\x5c..\\x5cvictim\\x5cowned.txt";
  EXPECT_NE(out.find(climbSaid + "\" is not a single file name"), std::string::npos) << out;
  EXPECT_NE(out.find("a\\x5cb.tlt\" is not a single file name"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(loc_ / "prodbase/configs/b.tlt"));
}

// A file's bytes, mode, owner and access list, as a user could tell them apart.
std::string fileState(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::ostringstream state;
  state << readFile(path) << "\nmode " << std::oct << (st.st_mode & 07777) << std::dec << " uid " << st.st_uid
        << " gid " << st.st_gid << " list";
  std::vector<ntshim::AclEntry> entries;
  EXPECT_EQ(ntshim::readAccessList(path.string(), false, entries), 0);
  for (const auto& e : entries) state << " " << principal(e.who) << ":" << e.rights;
  return state.str();
}

// The current layout installed in place (the marker of a tree already converted).
void writeInstalledTree(const fs::path& loc) {
  writeFile(loc / "userbase/ntr3migr.txt", "");
  writeFile(loc / "userbase/users/bob/bob.tlu", "x\n");
  writeFile(loc / "prodbase/configs/defaults.kvt", "set unit-initial-locale=\"DE_DE\"\nset x=1\n");
}

// A root-owned file outside the install, such as a user may link into their folder.
struct HardLinked {
  friend void PrintTo(const HardLinked& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool inPlace;        // the installed tree migrated in place, else a second run from the old tree
  const char* link;    // below the install location
  unsigned mode;       // of the outside file
};

class PlantedHardLink : public MigrationRun, public testing::WithParamInterface<HardLinked> {};

// A user can make a second name in their own folder for a file they may not change;
// the run, as root, changes neither that file's mode nor its list (nor takes them for
// a file it writes), names the link once and leaves it as it is.
TEST_P(PlantedHardLink, IsNamedAndLeftAsItIs) {
  const HardLinked c = GetParam();
  std::vector<std::string> argv{KVTMIGR_BINARY};
  if (c.inPlace) {
    writeInstalledTree(loc_);
  } else {
    argv.push_back(old_.string());
    run(argv);
  }
  const fs::path outside = temp_ / "system.conf", link = loc_ / c.link;
  writeFile(outside, "the system's own\n");
  fs::permissions(outside, static_cast<fs::perms>(c.mode));
  fs::remove(link);
  fs::create_directories(link.parent_path());
  fs::create_hard_link(outside, link);
  const std::string before = fileState(outside);

  const std::string out = run(argv);
  EXPECT_EQ(fileState(outside), before) << out;
  EXPECT_TRUE(fs::equivalent(outside, link));
  EXPECT_EQ(countOf(out, link.string() + "\" has more than one link"), 1u) << out;
  // One reason, not a second that contradicts it.
  EXPECT_EQ(countOf(out, link.string() + "\" was changed since"), 0u) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlantedHardLink,
    testing::Values(HardLinked{"SecondRunExtraFile", false, "userbase/users/alice/extra.txt", 0644},
                    HardLinked{"SecondRunConvertedFile", false, "userbase/users/alice/TL5250/pref", 04755},
                    HardLinked{"InPlaceExtraFile", true, "userbase/users/bob/extra.txt", 0644}),
    [](const testing::TestParamInfo<HardLinked>& info) { return std::string(info.param.name); });

// In place, the terminals' language line is read and written through the configs
// folder without following a link: a configs folder or a defaults.kvt that is a link
// is named, and what it reaches is neither changed nor copied into the install.
// The language line is set in a file read as the conversion steps read theirs: one that
// is no text of the old code page in lines is named with where and what, and left.
TEST_F(MigrationRun, TheLanguageLineIsSetOnlyInText) {
  writeFile(loc_ / "userbase/ntr3migr.txt", "");
  const fs::path defaults = loc_ / "prodbase/configs/defaults.kvt";
  const std::string glued = "set x=1\rset unit-initial-locale=\"DE_DE\"\r";
  writeFile(defaults, glued);
  const std::string out = run({KVTMIGR_BINARY, "--take-old"});
  EXPECT_EQ(countOf(out, "its line 1 holds a line ended by a CR alone"), 1u) << out;
  EXPECT_NE(out.find(defaults.string()), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  EXPECT_EQ(readFile(defaults), glued);
}

TEST_F(MigrationRun, TheLanguageLineFollowsNoLink) {
  struct Case {
    const char* link;  // below prodbase
    const char* target;  // below the test folder
  };
  for (const Case c : {Case{"configs", "elsewhere"}, Case{"configs/defaults.kvt", "elsewhere/root-only"}}) {
    SCOPED_TRACE(c.link);
    fs::remove_all(loc_ / "prodbase/configs");
    fs::remove_all(temp_ / "elsewhere");
    writeInstalledTree(loc_);
    writeFile(temp_ / "elsewhere/defaults.kvt", "set unit-initial-locale=\"DE_DE\"\n");
    writeFile(temp_ / "elsewhere/root-only", "set unit-initial-locale=\"secret\"\n");
    fs::permissions(temp_ / "elsewhere/root-only", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = loc_ / "prodbase" / c.link;
    fs::remove_all(link);
    fs::create_symlink(temp_ / c.target, link);
    const auto outside = treeOf(temp_ / "elsewhere");
    const std::string lists = accessLists(temp_ / "elsewhere");

    const std::string out = run({KVTMIGR_BINARY});
    EXPECT_EQ(treeOf(temp_ / "elsewhere"), outside) << out;
    EXPECT_EQ(accessLists(temp_ / "elsewhere"), lists);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(countOf(out, link.string() + "\" is a symbolic link"), 1u) << out;
    EXPECT_NE(out.find("KVT7049"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(loc_)) {
      if (!entry.is_symlink() && entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()).find("secret"), std::string::npos) << entry.path();
      }
    }
  }
}

// An installed system of this release holds nothing of the previous one: whichever
// way the run is started in place, the tree stays exactly as it is, and the run says
// there was nothing to migrate.
TEST_F(MigrationRun, AnInstalledTreeWithoutTheMarkerIsLeftAsItIs) {
  writeFile(loc_ / "userbase/SysDef/TL5250/pref", ucs2("TL5250*ColorMapPath: 0\n"));
  writeFile(loc_ / "userbase/SysDef/envvars.kvt", ucs2("VERSION R3M0\r\nSET LANG de_DE\r\n"));
  writeFile(loc_ / "userbase/SysDef/startup.kvt", ucs2("VERSION R3M0\r\nSET HTTP_PROXY proxy:80\r\n"));
  writeFile(loc_ / "userbase/users/bob/DSKwm/pref", ucs2("mwm*useIconBox: True\n"));
  writeFile(loc_ / "prodbase/configs/defaults.kvt", "#version R3M0\nset unit-initial-locale=DE_DE\n");
  const auto tree = treeOf(loc_);
  const std::string lists = accessLists(loc_);
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
  for (const Case& c : {Case{{}, false}, Case{{"install"}, true}, Case{{loc_.string() + "/"}, false}}) {
    std::vector<std::string> argv{KVTMIGR_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string out = run(argv);
    SCOPED_TRACE(out);
    EXPECT_EQ(treeOf(loc_), tree);
    EXPECT_EQ(accessLists(loc_), lists);
    const std::string said = "KVT7059: Nothing to migrate: " + loc_.string() + " holds no previous release.";
    EXPECT_EQ(out.find(said) != std::string::npos, !c.quiet);
    if (c.quiet) {
      EXPECT_EQ(out, "");
    }
  }
}

// A second run in which one user's converted file cannot be replaced (it is
// immutable): the file is named with the reason, the system's converted settings are
// not put back to the old release's files, and no work folder stays in the install.
TEST_F(MigrationRun, AFailedSecondRunKeepsWhatWasMigrated) {
  writeFile(old_ / "UserData/SysDef/TL5250/pref", "TL5250*ColorMapPath: 0\n");
  run({KVTMIGR_BINARY, old_.string()});
  const fs::path stuck = loc_ / "userbase/users/alice/TL5250/pref";
  const auto sysDef = treeOf(loc_ / "userbase/SysDef");
  ASSERT_EQ(sysDef.at("TL5250/pref").substr(0, 2), "\xFE\xFF");
  const std::string stuckBefore = fileState(stuck);
  // The old file changed since: the second run has a new conversion to write.
  writeFile(old_ / "UserData/alice/TL5250/pref", "TL5250*ColorMapPath: 1\n");
  if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system takes no immutable flag";
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(std::system(("chattr -i '" + stuck.string() + "'").c_str()), 0);

  EXPECT_EQ(treeOf(loc_ / "userbase/SysDef"), sysDef) << out;
  EXPECT_EQ(fileState(stuck), stuckBefore);
  EXPECT_NE(out.find(stuck.string() + ". \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Operation not permitted"), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  for (const char* work : {"OldConfigs", "OldUserBase", "MigrationWork", "userbase/SysDef/TLB",
                           "userbase/home/alice/TLB"})
    EXPECT_FALSE(fs::exists(loc_ / work)) << work;
}

// Old files and folders the run cannot read (as on a share that maps root to nobody:
// here root without its power over others' files) are each named with the reason.
TEST_F(MigrationRun, UnreadableOldFilesAreNamed) {
  const fs::path file = old_ / "UserData/alice/TL5250/K/locked", folder = old_ / "UserData/alice/TL5250/C";
  writeFile(file, "k\n");
  writeFile(folder / "inside", "c\n");
  for (const fs::path& p : {file, folder}) {
    ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
    fs::permissions(p, fs::perms::none);
  }
  const std::string out = run({"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search", KVTMIGR_BINARY, old_.string()});
  for (const fs::path& p : {file, folder})
    EXPECT_EQ(countOf(out, p.string() + "\" could not be read (Permission denied)"), 1u) << p << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
}

// The old root as the administrator types it: through a link of theirs, or relative
// to the folder they are in.
TEST_F(MigrationRun, TheOldRootIsTakenAsTyped) {
  fs::create_directory_symlink(old_, temp_ / "linked");
  const fs::path folder = fs::current_path();
  for (const char* root : {"linked", "old"}) {
    SCOPED_TRACE(root);
    fs::remove_all(loc_ / "userbase/users");
    fs::current_path(temp_.path());
    const std::string out = run({KVTMIGR_BINARY, root});
    fs::current_path(folder);
    EXPECT_EQ(out.find("is not a valid"), std::string::npos) << out;
    EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
  }
}

// Whatever the run skips is named once, with why: a FIFO, a link (met by several
// walks), a user folder that is a link, two terminal files and two homes whose names
// differ only in letter case (neither of which is used).
TEST_F(MigrationRun, EverythingSkippedIsNamedOnce) {
  ASSERT_EQ(::mkfifo((old_ / "UserData/alice/TL5250/K/pipe").c_str(), 0600), 0);
  writeFile(old_ / "Configs/lobby01.tlt", "set a=1\n");
  writeFile(old_ / "Configs/Lobby01.tlt", "set a=2\n");
  writeFile(temp_ / "Users/Alice/NAV/other", "other\n");
  writeFile(temp_ / "elsewhere/TL5250/pref", "x: 1\n");
  fs::create_directory_symlink(temp_ / "elsewhere", old_ / "UserData/bob");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  const struct {
    fs::path path;
    const char* why;
  } named[] = {{old_ / "UserData/alice/TL5250/K/pipe", "is no plain file or folder"},
               {old_ / "UserData/alice/TL5250/K/link", "is a symbolic link"},
               {old_ / "UserData/bob", "is a symbolic link"},
               {old_ / "Configs/lobby01.tlt", "matches another name but for letter case"},
               {old_ / "Configs/Lobby01.tlt", "matches another name but for letter case"},
               {temp_ / "Users/alice", "matches another name but for letter case"},
               {temp_ / "Users/Alice", "matches another name but for letter case"}};
  for (const auto& n : named) EXPECT_EQ(countOf(out, n.path.string() + "\" " + n.why), 1u) << n.path << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos);
  for (const char* gone : {"prodbase/configs/lobby01.tlt", "prodbase/configs/Lobby01.tlt", "userbase/home/alice/NAV",
                           "userbase/users/bob"})
    EXPECT_FALSE(fs::exists(loc_ / gone)) << gone;
  EXPECT_NE(readFile(loc_ / "prodbase/configs/t1.tlt").find("boot-prom-update-file=nil"), std::string::npos);
}

// The homes folder beside the old root is part of the old tree: a link there is named
// and not followed; the users' own settings are still carried over.
TEST_F(MigrationRun, AHomesFolderThatIsALinkIsNamedAndNotUsed) {
  fs::rename(temp_ / "Users", temp_ / "elsewhere");
  fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "Users");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(countOf(out, temp_ / "Users" + "\" is a symbolic link"), 1u) << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/NAV"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
}

// The migration's messages say where they were written. What a local account can put
// at the record file (kvtcgi.evt in the event-log folder) is refused: the run goes on,
// never waits on a FIFO, says its messages could not be written to the event log, and
// changes nothing outside.
TEST_F(MigrationRun, ItsMessagesSayWhereTheyWereWritten) {
  const fs::path record = temp_ / "log/kvtcgi.evt";
  const fs::path secret = temp_ / "private/secret";
  writeFile(secret, "root's secret\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"nothing", [] {}},
      {"a link", [&] { fs::create_symlink(secret, record); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0666), 0); }},
      {"a hard link", [&] { fs::create_hard_link(secret, record); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    c.plant();
    const std::string out = run({KVTMIGR_BINARY, old_.string()});
    ASSERT_NE(out.find("KVT7049"), std::string::npos) << out;  // for the old tree's link
    if (std::string(c.name) == "nothing") {
      EXPECT_NE(out.find("This message has been written to the event log (read it with kvtevents)"),
                std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find("This message could not be written to the event log"), std::string::npos) << out;
      EXPECT_EQ(out.find("has been written to the event log"), std::string::npos) << out;
    }
    EXPECT_EQ(readFile(secret), "root's secret\n");
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

// A run that completes is recorded as information (KVT7050, the message of index 48),
// not as an error.
TEST_F(MigrationRun, ACompletedRunIsRecordedAsInformation) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  ASSERT_NE(out.find("KVT7050"), std::string::npos) << out;
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  const auto done = std::find_if(records.begin(), records.end(),
                                 [](const ntshim::EventRecord& r) { return r.eventId == 48; });
  ASSERT_NE(done, records.end());
  EXPECT_EQ(done->type, ntshim::kEventInformation);
}

}  // namespace

// Many users: accounts of their own (the fake accounts and n more, members of the
// product's users group) and an old folder and home each, with a few files.
class ManyUsers : public MigrationRun {
 protected:
  std::vector<std::string> accountsEnv(int users) {
    const char* fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    EXPECT_NE(fixture, nullptr);
    std::string passwd = readFile(fs::path(fixture) / "passwd"), group = readFile(fs::path(fixture) / "group");
    std::string members;
    for (int i = 0; i < users; ++i) {
      const std::string name = "u" + std::to_string(1000 + i);
      passwd += name + ":x:" + std::to_string(5000 + i) + ":2101::/home/" + name + ":/bin/sh\n";
      members += "," + name;
      writeFile(old_ / "UserData" / name / "TL5250/pref", "TL5250*ColorMapPath: 0\n");
      writeFile(old_ / "UserData" / name / "TL5250/K/k1", "keymap\n");
      writeFile(old_ / "UserData" / name / "NAV/pref", "homePage: x\n");
      writeFile(old_ / "UserData" / name / "startup.kvt", "SET X=1\r\n");
      writeFile(fs::path(temp_ / "Users") / name / "TLB/.tlb-hotlist-default.html", "<a href=http://x/>X</a>");
      writeFile(fs::path(temp_ / "Users") / name / "private/cookies", "secret\n");
    }
    const std::size_t at = group.find("kvtuser:x:2101:bob");
    group.insert(group.find('\n', at), members);
    writeFile(temp_ / "passwd", passwd);
    writeFile(temp_ / "group", group);
    return {"NSS_WRAPPER_PASSWD=" + (temp_ / "passwd"), "NSS_WRAPPER_GROUP=" + (temp_ / "group")};
  }
};

// However many users, a run needs a fixed number of descriptors: with a low limit on
// open files, a few dozen users (each of whom takes several folders) all migrate.
TEST_F(ManyUsers, ARunNeedsAFixedNumberOfDescriptors) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  struct Case {
    int users;
    int openFiles;
  };
  for (const Case& c : {Case{12, 160}, Case{48, 160}}) {
    SCOPED_TRACE(c.users);
    fs::remove_all(loc_ / "userbase");
    fs::create_directories(loc_ / "userbase");
    fs::remove(loc_ / "MigrationRecord");
    const std::vector<std::string> env = accountsEnv(c.users);
    const kvt::test::ProgramRun r = kvt::test::runProgram(
        {"/usr/bin/prlimit", "--nofile=" + std::to_string(c.openFiles), KVTMIGR_BINARY, old_.string()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Too many open files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KVT7050"), std::string::npos) << r.out;
    for (int i = 0; i < c.users; ++i) {
      const std::string name = "u" + std::to_string(1000 + i);
      EXPECT_EQ(readFile(loc_ / "userbase/users" / name / "TL5250/K/k1"), "keymap\n") << name;
      EXPECT_TRUE(fs::exists(loc_ / "userbase/home" / name / "NAV/bookmarks.html")) << name;
    }
    EXPECT_FALSE(fs::exists(loc_ / "OldUserBase"));
  }
}

// The work copies of the old users' files are root's alone: a run stopped while it
// copies (here by the limit on a file's size, at the last user's big file) leaves
// nothing that anyone else may read, and the next run takes it away.
TEST_F(ManyUsers, TheWorkCopiesAreRootsAlone) {
  const std::vector<std::string> env = accountsEnv(4);
  writeFile(temp_ / "Users/u1003/big", std::string(256 * 1024, 'x'));
  const kvt::test::ProgramRun stopped =
      kvt::test::runProgram({"/usr/bin/prlimit", "--fsize=131072", KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_NE(stopped.exitCode, 0);
  // One user's work at a time: what stands is the stopped user's, the users before
  // done and their work copies gone.
  const fs::path work = loc_ / "OldUserBase";
  ASSERT_TRUE(fs::exists(work / "users/u1003/TL5250/pref")) << stopped.out;
  ASSERT_TRUE(fs::exists(work / "home/u1003/TLB/.tlb-hotlist-default.html"));
  EXPECT_FALSE(fs::exists(work / "users/u1000"));
  EXPECT_EQ(readFile(loc_ / "userbase/users/u1000/TL5250/K/k1"), "keymap\n");
  std::size_t seen = 0;
  for (const fs::path& top : {work, loc_ / "OldConfigs"}) {
    std::vector<fs::path> paths{top};
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
      paths.push_back(it->path());
    for (const fs::path& path : paths) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << path;
      EXPECT_EQ(st.st_mode & 077, 0u) << path;
      std::vector<ntshim::AclEntry> entries;
      EXPECT_EQ(ntshim::readAccessList(path.string(), false, entries), 0);
      for (const auto& e : entries) EXPECT_EQ(principal(e.who), "user:root") << path;
      ++seen;
    }
  }
  EXPECT_GT(seen, 12u);
  const kvt::test::ProgramRun again = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_FALSE(fs::exists(work)) << again.out;
  EXPECT_EQ(readFile(loc_ / "userbase/home/u1000/private/cookies"), "secret\n");
  EXPECT_EQ(fs::file_size(loc_ / "userbase/home/u1003/big"), 256u * 1024);
}

// Only root can take the run's lock: a user holding the install folder, or a file a
// user put at the lock's name, stops nothing; root's own lock held by another run does.
TEST_F(MigrationRun, OnlyRootCanHoldTheRunsLock) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  struct Case {
    const char* what;
    std::function<int()> hold;  // a descriptor to close after the run
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the install folder held",
       [&] {
         const int fd = ::open(loc_.c_str(), O_RDONLY | O_DIRECTORY);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return fd;
       },
       false},
      {"a user's file at the lock's name",
       [&] {
         writeFile(loc_ / "MigrationLock", "");
         EXPECT_EQ(::chown((loc_ / "MigrationLock").c_str(), 2002, 2000), 0);
         ::chmod((loc_ / "MigrationLock").c_str(), 0666);
         const int fd = ::open((loc_ / "MigrationLock").c_str(), O_RDONLY);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return fd;
       },
       false},
      {"a link at the lock's name",
       [&] {
         fs::remove(loc_ / "MigrationLock");
         fs::create_symlink(temp_ / "outside.txt", loc_ / "MigrationLock");
         const int fd = ::open((temp_ / "outside.txt").c_str(), O_RDONLY);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return fd;
       },
       false},
      {"root's lock held by another run",
       [&] {
         const int fd = ::open((loc_ / "MigrationLock").c_str(), O_RDONLY | O_NOFOLLOW);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return fd;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int held = c.hold();
    const std::string out = run({KVTMIGR_BINARY, old_.string()}, c.refused ? 1 : 0);
    ::close(held);
    EXPECT_EQ(out.find("is under way") != std::string::npos, c.refused) << out;
    EXPECT_EQ(out.find("KVT7050") != std::string::npos, !c.refused) << out;
    struct stat st {};
    ASSERT_EQ(::lstat((loc_ / "MigrationLock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0600 && st.st_nlink == 1);
  }
  EXPECT_EQ(readFile(temp_ / "outside.txt"), "secret\n");
}

// Names from the old tree are printed (and logged) escaped as the event log escapes
// text: a name can neither forge a line of the report nor send the terminal a control
// sequence.
TEST_F(MigrationRun, NamesArePrintedEscaped) {
  struct Case {
    std::string name, shown;
  };
  const std::vector<Case> cases = {
      {"x\nMigration program completed successfully.\n", "x\\x0aMigration program completed successfully.\\x0a"},
      {"clear\x1b[2J\x1b[H", "clear\\x1b[2J\\x1b[H"},
      {"bell\a\r", "bell\\x07\\x0d"},
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const fs::path fifo = old_ / "UserData/alice/TL5250/K" / c.name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  for (const Case& c : cases)
    EXPECT_NE(out.find("K/" + c.shown + "\" is "), std::string::npos) << c.shown << out;
  EXPECT_EQ(out.find("\nMigration program completed successfully."), std::string::npos) << out;
  for (char control : {'\x1b', '\a'}) {  // the catalogue's texts end their lines with CR LF
    const std::size_t at = out.find(control);
    EXPECT_EQ(at, std::string::npos) << int(control) << out.substr(at < 200 ? 0 : at - 200, 400);
  }
}

// A name holding a control character, C0 or C1 (as a character or as a raw byte a
// terminal takes for one), is named and left; the names beside it are carried.
TEST_F(MigrationRun, NamesWithControlCharactersAreNamedAndLeft) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path docs = temp_ / "Users/alice/Docs";
  const std::vector<std::string> controls = {"c0_\x1b[31m", "bel_\a", "c1_\x9b" "31m", "c1_\xc2\x9b" "31m",
                                             "c1_\xc2\x80", "raw_\x85"};
  for (const std::string& name : controls) writeFile(docs / name, "x\n");
  for (const std::string& name : {std::string("caf\xc3\xa9"), std::string("J\xc3\x9cRGEN"), std::string("fr\xe9" "d")})
    writeFile(docs / name, "kept\n");
  const std::string out = run({KVTMIGR_BINARY, old_.string()}, 1);
  EXPECT_EQ(countOf(out, "is a name holding a control character"), controls.size()) << out;
  for (const std::string& name : controls) EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/Docs" / name)) << name;
  for (const char* name : {"caf\xc3\xa9", "J\xc3\x9cRGEN", "fr\xe9" "d"})
    EXPECT_EQ(readFile(loc_ / "userbase/home/alice/Docs" / name), "kept\n") << name;
  for (char raw : {'\x1b', '\a', '\x9b', '\x85'}) EXPECT_EQ(out.find(raw), std::string::npos) << int(raw);
}

// A sparse file is copied with its holes: a user's large, mostly empty file does not
// fill the disk.
TEST_F(MigrationRun, SparseFilesKeepTheirHoles) {
  const fs::path sparse = fs::path(temp_ / "Users/alice/disk.img");
  fs::create_directories(sparse.parent_path());
  {
    std::ofstream(sparse) << "start";
  }
  fs::resize_file(sparse, 1ull << 30);
  {
    std::fstream f(sparse, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((1ull << 29));
    f << "middle";
  }
  run({KVTMIGR_BINARY, old_.string()});
  const fs::path copied = loc_ / "userbase/home/alice/disk.img";
  struct stat st {};
  ASSERT_EQ(::stat(copied.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1ll << 30);
  EXPECT_LT(st.st_blocks * 512, 1ll << 20);
  std::ifstream in(copied, std::ios::binary);
  char head[6] = {};
  in.read(head, 5);
  EXPECT_STREQ(head, "start");
  in.seekg(1ll << 29);
  char middle[7] = {};
  in.read(middle, 6);
  EXPECT_STREQ(middle, "middle");
}

namespace {

// Lays out an installation at loc as the test fixture does, for a run of its own.
void writeInstall(const fs::path& loc) {
  fs::create_directories(loc / "userbase");
  fs::create_directories(loc / "prodbase/configs");
  fs::copy_file(fs::path(KVT_TEST_SOURCE_DIR) / "data/configs/configd.doc", loc / "prodbase/configs/configd.doc");
  fs::create_directories(loc / "prodbase/SysDef");
  fs::copy_file(KVT_SHIPPED_INETVARS, loc / "prodbase/SysDef/inetvars.kvt");
}

// Every kind of file a run carries, with where it comes from (below the test folder)
// and where it lands (below the install), and a second version of the old file, as a
// newer copy of the old server would hold it.
struct CarriedFile {
  const char* kind;
  const char* from;
  const char* to;
  const char* second;
};

const std::vector<CarriedFile>& carriedFiles() {
  static const std::vector<CarriedFile> files = {
      {"converted preference", "old/UserData/alice/TL5250/pref", "userbase/users/alice/TL5250/pref",
       "TL5250*ColorMapPath: 1\n"},
      {"copied keymap", "old/UserData/alice/TL5250/K/k1", "userbase/users/alice/TL5250/K/k1", "keymap 2\n"},
      {"user folder file no step handles", "old/UserData/alice/notes/todo.txt", "userbase/users/alice/notes/todo.txt",
       "todo 2\n"},
      {"home file no step handles", "Users/alice/Docs/letter.txt", "userbase/home/alice/Docs/letter.txt",
       "letter 2\n"},
      {"home browser file", "Users/alice/NAV/extra.html", "userbase/home/alice/NAV/extra.html", "<p>2</p>\n"},
      {"converted hotlist", "Users/alice/TLB/.tlb-hotlist-default.html", "userbase/home/alice/NAV/bookmarks.html",
       "<title>Two</title><a href=http://y/>Y</a>"},
      {"system desktop preference", "old/UserData/SysDef/DSKwm/pref", "userbase/SysDef/DSKwm/pref",
       "DSKwm.font: bold\n"},
      {"system file no step handles", "old/UserData/SysDef/extra.txt", "userbase/SysDef/extra.txt", "extra 2\n"},
      {"terminal file", "old/Configs/t1.tlt", "prodbase/configs/t1.tlt", "set boot-prom-update-file=\"x\"\nset y=2\n"},
  };
  return files;
}

class RecordRule : public MigrationRun {
 protected:
  void SetUp() override {
    MigrationRun::SetUp();
    fs::remove(old_ / "UserData/alice/TL5250/K/link");
    writeFile(old_ / "UserData/alice/notes/todo.txt", "todo\n");
    writeFile(temp_ / "Users/alice/Docs/letter.txt", "letter\n");
    writeFile(temp_ / "Users/alice/NAV/extra.html", "<p>1</p>\n");
    writeFile(old_ / "UserData/SysDef/extra.txt", "extra\n");
  }
  void writeSecondVersion() {
    for (const CarriedFile& f : carriedFiles()) {
      if (firstVersion_.count(f.kind) == 0) firstVersion_[f.kind] = readFile(temp_ / f.from);
      writeFile(temp_ / f.from, f.second);
    }
  }
  void writeFirstVersion() {
    for (const CarriedFile& f : carriedFiles()) writeFile(temp_ / f.from, firstVersion_.at(f.kind));
  }
  std::map<std::string, std::string> firstVersion_;
  // What a run into a new installation makes of the old tree as it stands.
  std::map<std::string, std::string> freshRun(const std::string& name) {
    const fs::path loc = temp_ / name;
    writeInstall(loc);
    EXPECT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", loc.string()), ntshim::kRegOk);
    const std::string out = run({KVTMIGR_BINARY, old_.string()});
    EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
    EXPECT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", loc_.string()), ntshim::kRegOk);
    std::map<std::string, std::string> carried;
    for (const CarriedFile& f : carriedFiles()) carried[f.kind] = readFile(loc / f.to);
    return carried;
  }
};

// One rule for every file a run carries: written where missing or as a run wrote it
// (a newer copy of the old tree is carried), kept and named where changed since, taken
// with --take-old; a re-run of a finished migration makes and names nothing.
TEST_F(RecordRule, HoldsForEveryKindOfFileARunCarries) {
  const auto first = freshRun("first");
  writeSecondVersion();
  const auto second = freshRun("second");
  for (const CarriedFile& f : carriedFiles()) ASSERT_NE(first.at(f.kind), second.at(f.kind)) << f.kind;
  writeFirstVersion();

  struct Step {
    const char* what;
    bool takeOld;
    std::function<void(const fs::path&)> before;  // given each carried file's place
    bool secondVersion;
    std::function<std::string(const CarriedFile&)> expected;
    std::size_t named;  // how many files the run names as changed since
  };
  const std::string mine = "mine\n";
  const std::vector<Step> steps = {
      {"first run", false, [](const fs::path&) {}, false, [&](const CarriedFile& f) { return first.at(f.kind); }, 0},
      {"missing", false, [](const fs::path& p) { fs::remove(p); }, false,
       [&](const CarriedFile& f) { return first.at(f.kind); }, 0},
      {"as written, newer old copy", false, [](const fs::path&) {}, true,
       [&](const CarriedFile& f) { return second.at(f.kind); }, 0},
      {"as written, run again", false, [](const fs::path&) {}, true,
       [&](const CarriedFile& f) { return second.at(f.kind); }, 0},
      {"changed", false, [&](const fs::path& p) { writeFile(p, mine); }, true,
       [&](const CarriedFile&) { return mine; }, carriedFiles().size()},
      {"changed, with --take-old", true, [](const fs::path&) {}, true,
       [&](const CarriedFile& f) { return second.at(f.kind); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.secondVersion) writeSecondVersion();
    for (const CarriedFile& f : carriedFiles()) step.before(loc_ / f.to);
    const auto before = statesOf(loc_ / "userbase");
    std::vector<std::string> args{KVTMIGR_BINARY};
    if (step.takeOld) args.push_back("--take-old");
    args.push_back(old_.string());
    const std::string out = run(args);
    for (const CarriedFile& f : carriedFiles()) {
      EXPECT_EQ(readFile(loc_ / f.to), step.expected(f)) << f.kind;
      EXPECT_EQ(countOf(out, "\"" + (loc_ / f.to).string() + "\" was changed since"), step.named == 0 ? 0u : 1u)
          << f.kind << out;
    }
    EXPECT_EQ(countOf(out, "was changed since"), step.named) << out;
    EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/NAV/CorvelBrowser.html")) << out;
    EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/TLB"));
    if (std::string(step.what) == "as written, run again") {
      EXPECT_EQ(statesOf(loc_ / "userbase"), before);
    }
  }
}

// A run cut short leaves files empty; a run that then fails before it reaches them
// (here one over another old tree, which names a link) does not end that memory: the
// next good run still replaces each empty file and names it.
TEST_F(RecordRule, AFailedRunAfterACutKeepsTheMemoryOfEmptyFiles) {
  const std::string first = run({KVTMIGR_BINARY, old_.string()});
  ASSERT_NE(first.find("KVT7050"), std::string::npos) << first;
  const fs::path record = loc_ / "MigrationRecord";
  const fs::path keymap = loc_ / "userbase/users/alice/TL5250/K/k1";
  const fs::path letter = loc_ / "userbase/home/alice/Docs/letter.txt";
  std::ofstream(record, std::ios::binary | std::ios::trunc) << std::string("run begun", 10);
  for (const fs::path& torn : {keymap, letter}) std::ofstream(torn, std::ios::binary | std::ios::trunc);

  const fs::path other = temp_ / "other/old";
  writeFile(other / "UserData/SysDef/x.txt", "x\n");
  fs::create_symlink(temp_ / "outside.txt", other / "UserData/SysDef/link");
  const std::string failed = run({KVTMIGR_BINARY, other.string()});
  ASSERT_NE(failed.find("KVT7049"), std::string::npos) << failed;
  EXPECT_EQ(readFile(keymap), "");

  const std::string good = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(good.find("KVT7050"), std::string::npos) << good;
  EXPECT_EQ(readFile(keymap), "keymap\n");
  EXPECT_EQ(readFile(letter), "letter\n");
  EXPECT_EQ(countOf(good, "was left empty by an earlier run that was cut short"), 2u) << good;
  // Once a run completed, an empty file is a change like any other.
  std::ofstream(keymap, std::ios::binary | std::ios::trunc);
  const std::string after = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(readFile(keymap), "");
  EXPECT_NE(after.find("\"" + keymap.string() + "\" was changed since"), std::string::npos) << after;
}

// The bytes this process has read so far (its read and pread calls).
long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// A user's large sparse file at a place the run carries costs the run nothing: its
// size is none a run wrote, so it is kept and named unread.
TEST_F(RecordRule, ALargeSparseFileInAUsersFolderIsNotRead) {
  run({KVTMIGR_BINARY, old_.string()});
  const fs::path big = loc_ / "userbase/users/alice/TL5250/K/k1";
  const fs::path home = loc_ / "userbase/home/alice/Docs/letter.txt";
  for (const fs::path& p : {big, home}) {
    fs::remove(p);
    std::ofstream(p) << "x";
    fs::resize_file(p, 4ull << 30);
  }
  void* library = ::dlopen(KVTMIGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  gLoadedLibrary = library;
  auto entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(library, "MainEXEEntry"));
  ASSERT_NE(entry, nullptr) << ::dlerror();
  std::string name = "kvtmigr", root = old_.string();
  char* argv[] = {name.data(), root.data(), nullptr};
  testing::internal::CaptureStdout();
  const long long start = bytesRead();
  const int result = entry(2, argv);
  const long long read = bytesRead() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  ::dlclose(library);
  EXPECT_EQ(result, 1);
  EXPECT_LT(read, 64ll << 20) << out;
  for (const fs::path& p : {big, home}) {
    EXPECT_NE(out.find("\"" + p.string() + "\" was changed since"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(p), 4ull << 30);
  }
}

// A file a run carried is known again by its size and time: a re-run over the finished
// tree reads none of a large sparse file's holes, in the user's folder or home, and
// leaves it as it is, holes and all.
TEST_F(RecordRule, ACarriedSparseFileIsNotReadAgain) {
  constexpr long long kSize = 32ll << 20;
  const fs::path sources[] = {old_ / "UserData/alice/notes/disk.img", temp_ / "Users/alice/Docs/disk.img"};
  for (const fs::path& p : sources) {
    writeFile(p, "start");
    fs::resize_file(p, kSize);
  }
  ASSERT_NE(run({KVTMIGR_BINARY, old_.string()}).find("KVT7050"), std::string::npos);
  const fs::path carried[] = {loc_ / "userbase/users/alice/notes/disk.img", loc_ / "userbase/home/alice/Docs/disk.img"};
  std::vector<ino_t> inodes;
  for (const fs::path& p : carried) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  void* library = ::dlopen(KVTMIGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  gLoadedLibrary = library;
  auto entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(library, "MainEXEEntry"));
  ASSERT_NE(entry, nullptr) << ::dlerror();
  std::string name = "kvtmigr", root = old_.string();
  char* argv[] = {name.data(), root.data(), nullptr};
  testing::internal::CaptureStdout();
  const long long start = bytesRead();
  EXPECT_EQ(entry(2, argv), 1);
  const long long read = bytesRead() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  ::dlclose(library);
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  // The rest of the tree is a few kilobytes; either file's holes alone are far more.
  EXPECT_LT(read, kSize / 8) << out;
  for (std::size_t i = 0; i < std::size(carried); ++i) {
    const fs::path& p = carried[i];
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inodes[i]) << p << " was written again";
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(st.st_blocks * 512, 1ll << 20);
  }
}

// What a user may put in their own folders: another user's file (moved in from a
// folder both can write) is named and keeps its owner and list; an old file of two
// names is named and carried under neither.
TEST_F(RecordRule, ForeignFilesAndOldHardLinksAreNamedAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need root";
  run({KVTMIGR_BINARY, old_.string()});
  const fs::path foreign = loc_ / "userbase/home/alice/Docs/bobs.txt";
  writeFile(foreign, "bob's\n");
  ASSERT_EQ(::chown(foreign.c_str(), 2002, 2000), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 0600), 0);
  const std::string foreignBefore = fileState(foreign);
  const fs::path movedIn = loc_ / "userbase/users/alice/Login/bobs";
  writeFile(movedIn, "bob's too\n");
  ASSERT_EQ(::chown(movedIn.c_str(), 2002, 2000), 0);
  ASSERT_EQ(::chmod(movedIn.c_str(), 0600), 0);
  const std::string movedBefore = fileState(movedIn);
  ASSERT_EQ(::link((temp_ / "outside.txt").c_str(), (old_ / "UserData/alice/TL5250/K/k3").c_str()), 0);
  const std::string outsideBefore = fileState(temp_ / "outside.txt");

  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(countOf(out, "\"" + foreign.string() + "\" belongs to another account: it was left as it was."), 1u)
      << out;
  EXPECT_EQ(fileState(foreign), foreignBefore);
  EXPECT_EQ(countOf(out, "\"" + movedIn.string() + "\" belongs to another account"), 1u) << out;
  EXPECT_EQ(fileState(movedIn), movedBefore);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/Login/bobs"));
  EXPECT_EQ(countOf(out, "\"" + (old_ / "UserData/alice/TL5250/K/k3").string() + "\" has more than one link"), 1u)
      << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users/alice/TL5250/K/k3"));
  EXPECT_EQ(fileState(temp_ / "outside.txt"), outsideBefore);
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
}

}  // namespace

namespace {

// What stops a run before it begins is said on standard output, quiet or not, and in
// the event log, with the real cause first; the run's own files carry no access list.
TEST_F(MigrationRun, WhatStopsARunIsSaidWithItsCause) {
  writeFile(temp_ / "a-file", "x\n");
  struct Case {
    const char* what;
    std::string location;  // "" leaves the registry as the fixture wrote it
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"missing old root, quiet", "", {(temp_ / "nothing"), "install"},
       "KVTMIGR: Migration failed.\nThe migration path specified, \"" + (temp_ / "nothing") + "\", does not exist"},
      {"relative Location", "tessel", {old_.string()},
       "KVTMIGR: The registry value \"Location\", \"tessel\", is not an absolute path. Migration failed."},
      {"Location a file", temp_ / "a-file", {old_.string()},
       "KVTMIGR: The registry value \"Location\", \"" + (temp_ / "a-file") +
           "\", names no folder the migration can use (Not a directory). Migration failed."},
      {"Location missing", "-", {old_.string()}, "KVTMIGR: The registry value \"Location\" is missing or empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.location.empty()) {
      const std::string value = c.location == "-" ? "" : c.location;
      ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", value), ntshim::kRegOk);
    }
    fs::remove(temp_ / "log/kvtcgi.evt");
    std::vector<std::string> args{KVTMIGR_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string out = run(args, 1);
    EXPECT_EQ(out.rfind(c.says, 0), 0u) << out;
    EXPECT_EQ(out.find("(Error_data)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Retrieval failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("MigrationLock"), std::string::npos) << out;
    EXPECT_FALSE(readFile(temp_ / "log/kvtcgi.evt").empty()) << "nothing in the event log";
  }
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", loc_.string()), ntshim::kRegOk);
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  run({KVTMIGR_BINARY, old_.string()});
  for (const char* own : {"MigrationLock", "MigrationRecord"}) {
    errno = 0;
    EXPECT_LT(::getxattr((loc_ / own).c_str(), "system.posix_acl_access", nullptr, 0), 0) << own;
    EXPECT_EQ(errno, ENODATA) << own;
  }
}

// On Linux a path differing from the install's only in letter case names another
// folder: its tree is carried, not taken as the installation itself.
TEST_F(MigrationRun, AnOldTreeInAnotherCaseIsNotTheInstallation) {
  const fs::path other = temp_ / "TESSEL";
  writeFile(other / "userbase/ntr3migr.txt", "");
  writeFile(other / "userbase/users/bob/bob.tlu", "bob's\n");
  writeFile(other / "prodbase/configs/t9.tlt", "set x=1\n");
  writeFile(other / "prodbase/configs/defaults.kvt", "set unit-initial-locale=\"EN_US\"\n");
  const std::string out = run({KVTMIGR_BINARY, other.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(readFile(loc_ / "userbase/users/bob/bob.tlu"), "bob's\n");
  EXPECT_EQ(readFile(loc_ / "prodbase/configs/t9.tlt"), "set x=1\n");
}

}  // namespace

namespace {

// The settings lock, which orders the pages' saves and the migration's writes, is the
// web account's lock file: an account in neither group and an ordinary user cannot
// open it, and the run writes; while the web account holds it, the run does not wait
// for good: it says which lock held it and leaves those files unwritten.
TEST_F(MigrationRun, NoAccountHoldsUpTheRunOnTheSettingsLock) {
  for (const fs::path& folder : {fs::path(temp_.path()), loc_, loc_ / "userbase"}) ::chmod(folder.c_str(), 0755);
  const fs::path lock = loc_ / "userbase/.kvt_settings.lock";
  writeFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  for (const auto& c : kvt::test::kWebFileHolders) {
    SCOPED_TRACE(c.holder.what);
    kvt::test::LockHolder held(lock.string(), c.holder);
    ASSERT_TRUE(held.ready());
    EXPECT_EQ(held.openError(), c.openError);
    const kvt::test::ProgramRun r =
        kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, {"KVT_LOCK_WAIT_MS=100"});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.out;  // ended by itself
    const bool named = r.out.find("the settings lock " + lock.string() + ": another process held it") != std::string::npos;
    EXPECT_EQ(named, held.held()) << r.out;
    EXPECT_EQ(fs::exists(loc_ / "userbase/SysDef/DSKwm/pref"), !held.held()) << r.out;
  }
}

}  // namespace

namespace {

// The pages' record file is the web account's. While it holds the file's lock, root's
// run does not wait for good: it goes on, says each message could not be written to the
// event log and which file was held; the other accounts cannot even open the file.
TEST_F(MigrationRun, NoAccountHoldsUpTheRunOnTheEventLog) {
  const fs::path record = temp_ / "log/kvtcgi.evt";
  for (const fs::path& folder : {fs::path(temp_.path()), fs::path(temp_ / "log")}) ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown((temp_ / "log").c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  writeFile(record, "");
  ASSERT_EQ(::chown(record.c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  ASSERT_EQ(::chmod(record.c_str(), 0640), 0);
  for (const auto& c : kvt::test::kWebFileHolders) {
    SCOPED_TRACE(c.holder.what);
    kvt::test::LockHolder held(record.string(), c.holder);
    ASSERT_TRUE(held.ready());
    EXPECT_EQ(held.openError(), c.openError);
    const kvt::test::ProgramRun r =
        kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, {"KVT_LOCK_WAIT_MS=100"});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.out;  // ended by itself
    ASSERT_NE(r.out.find("KVT7049"), std::string::npos) << r.out;             // for the old tree's link
    const bool said = r.out.find("another process held its record file " + record.string()) != std::string::npos;
    EXPECT_EQ(said, held.held()) << r.out;
    EXPECT_EQ(r.out.find("has been written to the event log") == std::string::npos, held.held()) << r.out;
  }
}

}  // namespace

namespace {

// kvtmigr run from a terminal and stopped (SIGTERM) while it waits for the settings lock
// says so in words on standard error, and writes no page (no HTML, no header).
TEST_F(MigrationRun, StoppedFromATerminalItSaysSoInWords) {
  const fs::path lock = loc_ / "userbase/.kvt_settings.lock";
  writeFile(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  kvt::test::LockHolder held(lock.string(), {"another writer of root's", ::geteuid(), ::getegid()});
  ASSERT_TRUE(held.held());
  // Ended, or its terminal closed (a hang-up): either is said alike.
  const struct {
    int sig;
    const char* said;
  } signals[] = {{SIGTERM, "stopped by signal 15 (SIGTERM"}, {SIGHUP, "stopped by signal 1 (SIGHUP"}};
  for (const auto& s : signals) {
    SCOPED_TRACE(s.said);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::unsetenv("GATEWAY_INTERFACE");
      ::execl(KVTMIGR_BINARY, KVTMIGR_BINARY, old_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    // Until it waits: it has the lock file open.
    const auto waiting = [&] {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == lock) return true;
      return false;
    };
    while (!waiting()) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "kvtmigr ended before it waited for the lock";
      ::usleep(10000);
    }
    ASSERT_EQ(::kill(pid, s.sig), 0);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << said;
    EXPECT_NE(said.find(s.said), std::string::npos) << said;
    EXPECT_EQ(said.find('<'), std::string::npos) << said;
    EXPECT_EQ(said.find("CONTENT-TYPE"), std::string::npos) << said;
  }
}

// What the event log holds of one catalogue message (by its index): its type and
// inserts, each as reported (blanks at the end dropped).
struct Logged {
  std::uint16_t type = 0;
  std::vector<std::string> inserts;
};
std::vector<Logged> loggedOf(std::uint32_t index) {
  std::vector<ntshim::EventRecord> records;
  EXPECT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  std::vector<Logged> found;
  for (const ntshim::EventRecord& r : records) {
    if (r.eventId != index) continue;
    Logged l{r.type, {}};
    for (std::string text : r.inserts) {
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      l.inserts.push_back(text);
    }
    found.push_back(l);
  }
  return found;
}

constexpr std::uint32_t kFailedIndex = 42;     // KVT7044
constexpr std::uint32_t kKeptIndex = 115;      // KVT7080
constexpr std::uint32_t kTornIndex = 116;      // KVT7081
constexpr std::uint32_t kTakenIndex = 117;     // KVT7082
constexpr std::uint32_t kLeftAloneIndex = 118;  // KVT7083

// Each outcome of a file of the new tree, said as it happened: what is printed, the
// message the event log holds with its type, the old tree's file it names (never the
// run's work copy), and what stands on disk afterwards.
TEST_F(MigrationRun, EachOutcomeIsSaidAndLoggedAsWhatItWas) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path keymap = loc_ / "userbase/users/alice/TL5250/K/k1";
  const std::string oldKeymap = (old_ / "UserData/alice/TL5250/K/k1").string();
  struct Case {
    const char* what;
    std::function<void()> before;  // after a first, completed run
    std::vector<std::string> args;
    const char* says;
    std::uint32_t index;
    std::uint16_t type;
    std::string standing;  // the keymap's content afterwards
  };
  const std::vector<Case> cases = {
      {"changed since, kept", [&] { writeFile(keymap, "mine\n"); }, {}, "was changed since a migration wrote it",
       kKeptIndex, ntshim::kEventWarning, "mine\n"},
      {"left empty by a cut run, replaced",
       [&] {
         std::ofstream(loc_ / "MigrationRecord", std::ios::binary | std::ios::app) << std::string("run begun", 10);
         std::ofstream(keymap, std::ios::binary | std::ios::trunc);
       },
       {}, "was left empty by an earlier run that was cut short", kTornIndex, ntshim::kEventInformation,
       "keymap\n"},
      {"changed since, taken with --take-old", [&] { writeFile(keymap, "mine\n"); }, {"--take-old"},
       "was replaced with the previous release's version (--take-old)", kTakenIndex, ntshim::kEventInformation,
       "keymap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(loc_ / "userbase/users");
    fs::remove_all(loc_ / "userbase/home");
    fs::remove(loc_ / "MigrationRecord");
    ASSERT_NE(run({KVTMIGR_BINARY, old_.string()}).find("KVT7050"), std::string::npos);
    c.before();
    fs::remove(temp_ / "log/kvtcgi.evt");
    std::vector<std::string> argv{KVTMIGR_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(old_.string());
    const std::string out = run(argv);
    EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "\"" + keymap.string() + "\" " + c.says), 1u) << out;
    const std::vector<Logged> logged = loggedOf(c.index);
    ASSERT_EQ(logged.size(), 1u) << out;
    EXPECT_EQ(logged[0].type, c.type);
    EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{keymap.string(), oldKeymap}));
    EXPECT_TRUE(loggedOf(kFailedIndex).empty()) << "an outcome logged as a failure";
    EXPECT_EQ(readFile(keymap), c.standing);
  }
}

// A FIFO in either tree (a user's "TLB" in the old home, one at a file of the new
// tree) is named once, logged as a warning, never opened, and left as it is; the run
// still completes.
TEST_F(MigrationRun, AFifoInEitherTreeIsNamedAndLeftAlone) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  fs::remove_all(old_ / "UserData/stranger");  // named too, as no user's
  fs::remove_all(temp_ / "Users/alice/TLB");
  const fs::path oldFifo = temp_ / "Users/alice/TLB";
  ASSERT_EQ(::mkfifo(oldFifo.c_str(), 0600), 0);
  const std::string first = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(first.find("KVT7050"), std::string::npos) << first;
  EXPECT_EQ(countOf(first, oldFifo.string() + "\" is no plain file or folder"), 1u) << first;
  EXPECT_EQ(first.find("could not be removed"), std::string::npos) << first;
  std::vector<Logged> logged = loggedOf(kLeftAloneIndex);
  ASSERT_EQ(logged.size(), 1u) << first;
  EXPECT_EQ(logged[0].type, ntshim::kEventWarning);
  EXPECT_EQ(logged[0].inserts.at(0), oldFifo.string());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(oldFifo)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(loc_ / "userbase/home/alice/TLB")));

  // One at a file of the new tree the run would write, and one named TLB in the new
  // home, where the run removes the old browser's folder.
  const fs::path keymap = loc_ / "userbase/users/alice/TL5250/K/k1", newTlb = loc_ / "userbase/home/alice/TLB";
  fs::remove(keymap);
  ASSERT_EQ(::mkfifo(keymap.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(newTlb.c_str(), 0600), 0);
  fs::remove(temp_ / "log/kvtcgi.evt");
  const std::string second = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(second.find("KVT7050"), std::string::npos) << second;
  EXPECT_EQ(second.find("could not be removed"), std::string::npos) << second;
  for (const fs::path& fifo : {keymap, newTlb}) {
    EXPECT_EQ(countOf(second, fifo.string() + "\" is no plain file or folder"), 1u) << fifo << second;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << fifo;
  }
  logged = loggedOf(kLeftAloneIndex);
  EXPECT_EQ(logged.size(), 3u) << second;  // the old home's FIFO and these two
  for (const Logged& l : logged) EXPECT_EQ(l.type, ntshim::kEventWarning);
  EXPECT_TRUE(loggedOf(kFailedIndex).empty()) << second;
}

// What a cut run leaves, the next one mends: a system folder made without its access
// list gets it, and a file whose conversion never ran is converted, never left as the
// old file at the new name.
TEST_F(MigrationRun, WhatACutRunLeftIsMended) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  ASSERT_NE(run({KVTMIGR_BINARY, old_.string()}).find("KVT7050"), std::string::npos);
  const fs::path folder = loc_ / "userbase/SysDef/DSKwm";
  const std::string converted = readFile(folder / "pref");
  std::vector<ntshim::AclEntry> listed;
  ASSERT_EQ(ntshim::readAccessList(folder.string(), false, listed), 0);
  ASSERT_FALSE(listed.empty());
  // A run killed after it made the folder, before it gave the folder its list.
  fs::remove(folder / "pref");
  ASSERT_EQ(::removexattr(folder.c_str(), "system.posix_acl_access"), 0);
  (void)::removexattr(folder.c_str(), "system.posix_acl_default");  // may have none
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  std::vector<ntshim::AclEntry> mended;
  ASSERT_EQ(ntshim::readAccessList(folder.string(), false, mended), 0);
  EXPECT_EQ(mended.size(), listed.size());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 077, 0u);
  EXPECT_EQ(readFile(folder / "pref"), converted);
}

// A homes folder that lists only in part (a share that fails half way) is named, and
// the run does not end as completed: a home the listing missed (here "Alice", found
// only by its listing) is never dropped without a word.
TEST_F(MigrationRun, AHomesFolderThatFailsToListIsNamed) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  fs::rename(temp_ / "Users/alice", temp_ / "Users/Alice");
  void* library = ::dlopen(KVTMIGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  gLoadedLibrary = library;
  auto entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(library, "MainEXEEntry"));
  ASSERT_NE(entry, nullptr) << ::dlerror();
  std::string name = "kvtmigr", root = old_.string();
  char* argv[] = {name.data(), root.data(), nullptr};
  testing::internal::CaptureStdout();
  int result = 0, failed = 0;
  {
    // Opening the folders works; listing what is below the homes folder fails.
    const kvt::test::FailingCall listing(kvt::test::Call::kOpen, (temp_ / "Users"), EIO);
    result = entry(2, argv);
    failed = listing.failed();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  ::dlclose(library);
  EXPECT_EQ(result, 1);
  ASSERT_GT(failed, 0) << out;
  EXPECT_NE(out.find("KVT7043"), std::string::npos) << out;
  EXPECT_NE(out.find("could not list the files of directory " + (temp_ / "Users")), std::string::npos)
      << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7050"), std::string::npos) << out;
  const std::vector<Logged> logged = loggedOf(41);  // KVT7043
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].type, ntshim::kEventError);
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/alice/NAV"));
}

// A command line it does not take runs nothing: the usage, exit 2, nothing written.
TEST_F(MigrationRun, ACommandLineNotTakenRunsNothing) {
  for (const char* second : {"foo", "instal"}) {
    SCOPED_TRACE(second);
    const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string(), second});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(r.out.find("KVT70"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(loc_ / "userbase/users")) << r.out;
    EXPECT_FALSE(fs::exists(loc_ / "MigrationRecord"));
  }
}

// A full disk is said once, with where, and the run stops: no flood of failures for
// every file after it, and no old file stands unconverted at a new name.
TEST_F(MigrationRun, AFullDiskIsSaidOnceAndStopsTheRun) {
  kvt::test::SmallFileSystem userbase((loc_ / "userbase").string());
  if (!userbase.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  for (int i = 0; i < 8; ++i) writeFile(old_ / ("UserData/alice/TL5250/K/big" + std::to_string(i)), std::string(512 * 1024, 'x'));
  const std::string out = run({KVTMIGR_BINARY, old_.string()}, 1);
  EXPECT_EQ(countOf(out, "KVT7084\n"), 1u) << out;
  for (const char* flood : {"KVT7044\n", "KVT7503\n", "No space left"}) EXPECT_EQ(countOf(out, flood), 0u) << flood << out;
  EXPECT_NE(out.find("The disk became full at " + loc_.string()), std::string::npos) << out;
  EXPECT_NE(out.find(": the migration program was writing it."), std::string::npos) << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  const fs::path pref = loc_ / "userbase/users/alice/TL5250/pref";
  if (fs::exists(pref)) {
    EXPECT_EQ(readFile(pref).substr(0, 2), "\xFE\xFF");
  }
}

}  // namespace

namespace {

// One wait for the settings lock, not one per file: while the web account holds it, the
// run waits once, names the lock once, with how long it waited, and names each file
// it could not write as not migrated, never as an internal error; a later run, with the
// lock free, carries on.
TEST_F(ManyUsers, TheSettingsLockIsWaitedForOnceAndNamedOnce) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::vector<std::string> env = accountsEnv(6);
  for (const fs::path& folder : {fs::path(temp_.path()), loc_, loc_ / "userbase"}) ::chmod(folder.c_str(), 0755);
  const fs::path lock = loc_ / "userbase/.kvt_settings.lock";
  writeFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  std::vector<std::string> heldEnv = env;
  heldEnv.push_back("KVT_LOCK_WAIT_MS=300");
  std::string out;
  {
    kvt::test::LockHolder held(lock.string(), kvt::test::kWebAccount);
    ASSERT_TRUE(held.held());
    const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, heldEnv);
    out = r.out;
    EXPECT_EQ(r.exitCode, 1) << out;
  }
  EXPECT_EQ(countOf(out, "KVT7085\n"), 1u) << out;
  EXPECT_EQ(countOf(out, lock.string()), 1u) << out;
  EXPECT_EQ(countOf(out, "held it for the whole wait"), 1u) << out;
  for (const char* noise : {"KVT7501", "KVT7504", "internal program error"})
    EXPECT_EQ(out.find(noise), std::string::npos) << noise << "\n" << out;
  EXPECT_NE(out.find("KVT7049"), std::string::npos) << out;
  for (int i = 0; i < 6; ++i) {
    const fs::path keys = loc_ / "userbase/users" / ("u" + std::to_string(1000 + i)) / "TL5250/K/k1";
    EXPECT_FALSE(fs::exists(keys)) << keys;
    EXPECT_NE(out.find("to " + keys.string()), std::string::npos) << keys << "\n" << out;
  }
  const kvt::test::ProgramRun again = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out.find("KVT7085"), std::string::npos) << again.out;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(readFile(loc_ / "userbase/users" / ("u" + std::to_string(1000 + i)) / "TL5250/K/k1"), "keymap\n");
}

// What a run gives a folder or file it makes is what a re-run checks: folders and a
// file of a completed run chowned to root (or left so by a cut) are the pages'
// account's again after the next run, and said; work a killed writer left noted on a
// folder goes with it.
TEST_F(MigrationRun, AFolderARunMadeIsGivenItsOwnerAgain) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  writeFile(temp_ / "Users/alice/Docs/notes.txt", "mine\n");
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "ServiceAccount", "carol"), ntshim::kRegOk);
  ASSERT_NE(run({KVTMIGR_BINARY, old_.string()}).find("KVT7050"), std::string::npos);
  const fs::path emulator = loc_ / "userbase/users/alice/TL5250", docs = loc_ / "userbase/home/alice/Docs";
  struct stat made {};
  ASSERT_EQ(::stat(emulator.c_str(), &made), 0);
  ASSERT_NE(made.st_uid, 0u) << "the service account's";
  const fs::path notes = docs / "notes.txt";
  for (const fs::path& path : {emulator, docs, notes}) ASSERT_EQ(::chown(path.c_str(), 0, -1), 0);
  ASSERT_EQ(::setxattr(docs.c_str(), "user.kvt.work.T7sMMF", "", 0, 0), 0);
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(countOf(out, "had another owner"), 3u) << out;
  const std::vector<Logged> mended = loggedOf(122);  // KVT7087
  ASSERT_EQ(mended.size(), 3u);
  EXPECT_EQ(mended[0].type, ntshim::kEventInformation);
  for (const fs::path& folder : {emulator, docs, notes}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, made.st_uid) << folder;
    EXPECT_NE(out.find("\"" + folder.string() + "\" had another owner"), std::string::npos) << folder << out;
  }
  char names[1024];
  const ssize_t n = ::listxattr(docs.c_str(), names, sizeof names);
  EXPECT_EQ(std::string(names, n > 0 ? static_cast<std::size_t>(n) : 0).find("user.kvt.work."), std::string::npos);
  // Nothing differs now: a third run says nothing of the kind.
  EXPECT_EQ(run({KVTMIGR_BINARY, old_.string()}).find("had another"), std::string::npos);
  EXPECT_EQ(loggedOf(122).size(), 3u);
}

// The catalogue that converts the terminal files is the installation's own, whatever
// its folder is called: never one of an installation beside it; without it, the run
// does not begin and says what it looked for.
TEST_F(MigrationRun, TheCatalogueIsTheInstallationsOwn) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path own = temp_ / "locA", none = temp_ / "locB";
  fs::copy(loc_, own, fs::copy_options::recursive);
  fs::copy(loc_, none, fs::copy_options::recursive);
  fs::remove(none / "prodbase/configs/configd.doc");
  writeFile(loc_ / "prodbase/configs/configd.doc", "not a catalogue\n");  // the sibling "tessel"
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", own.string()), ntshim::kRegOk);
  std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(out.find("configd.doc"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(own / "prodbase/configs/t1.tlt"));

  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", none.string()), ntshim::kRegOk);
  for (const char* quiet : {"", "install"}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> argv{KVTMIGR_BINARY, old_.string()};
    if (*quiet != '\0') argv.push_back(quiet);
    out = run(argv, 1);
    EXPECT_NE(out.find("The catalogue \"" + (none / "prodbase/configs/configd.doc").string() + "\""),
              std::string::npos) << out;
    EXPECT_EQ(out.find("KVT7044"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(none / "userbase/SysDef"));
    EXPECT_FALSE(fs::exists(none / "MigrationRecord"));
    EXPECT_FALSE(fs::exists(none / "OldConfigs"));
  }
}

// A user's private files (the environment and the browser preferences in their folder)
// never carry the users' group, not for a moment: a poller reading their lists all
// along sees none, through first runs and re-runs killed at points spread over the run
// (SIGKILL and SIGTERM) and the complete runs after them.
TEST_F(ManyUsers, APrivateFileIsNeverOpenToTheUsersGroup) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const int users = 6;
  const std::vector<std::string> env = accountsEnv(users);
  ntshim::AclPrincipal usersGroup;
  ASSERT_EQ(ntshim::userGroupPrincipal(usersGroup), 0);
  std::vector<fs::path> privateFiles;
  for (int i = 0; i < users; ++i)
    for (const char* file : {"envvars.kvt", "NAV/pref"})
      privateFiles.push_back(loc_ / "userbase/users" / ("u" + std::to_string(1000 + i)) / file);
  std::atomic<bool> polling{true};
  std::atomic<int> seen{0};
  std::mutex found;
  std::set<std::string> open;
  std::thread poller([&] {
    while (polling) {
      for (const fs::path& path : privateFiles) {
        std::vector<ntshim::AclEntry> entries;
        if (ntshim::readAccessList(path.string(), false, entries) != 0) continue;
        ++seen;
        for (const ntshim::AclEntry& e : entries)
          if (e.who == usersGroup && e.rights != 0) {
            const std::lock_guard<std::mutex> hold(found);
            open.insert(path.string());
          }
      }
    }
  });
  const auto cut = [&](const char* signal, int ms) {
    kvt::test::runProgram({"/usr/bin/timeout", std::string("--signal=") + signal, std::to_string(ms) + "ms",
                           KVTMIGR_BINARY, old_.string()},
                          env);
  };
  for (int ms : {30, 90, 200}) cut("KILL", ms);
  EXPECT_EQ(kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env).exitCode, 0);
  for (int ms : {20, 60, 120, 250, 400}) cut(ms % 40 == 0 ? "TERM" : "KILL", ms);
  const kvt::test::ProgramRun last = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  polling = false;
  poller.join();
  EXPECT_EQ(last.exitCode, 0) << last.out;
  EXPECT_GT(seen.load(), 0);
  EXPECT_TRUE(open.empty()) << *open.begin() << " was open to the users' group";
  for (const fs::path& path : privateFiles) EXPECT_TRUE(fs::exists(path)) << path;
}

// Old folders belong to the account whose name they spell in any letter case: the
// account's own spelling names its new folders. A folder that spells two accounts, or
// none, is named, and no folder is made for a name no user was found by.
TEST_F(MigrationRun, OldFoldersAreMatchedToAccountsWithoutRegardToCase) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  std::string passwd = readFile(fs::path(std::getenv("KVT_FAKE_ACCOUNTS_DIR")) / "passwd");
  std::string group = readFile(fs::path(std::getenv("KVT_FAKE_ACCOUNTS_DIR")) / "group");
  int uid = 3000;
  for (const char* name : {"Ivan", "KiM", "dana", "Dana"})
    passwd += std::string(name) + ":x:" + std::to_string(uid++) + ":2101::/home/" + name + ":/bin/sh\n";
  writeFile(temp_ / "passwd", passwd);
  writeFile(temp_ / "group", group);
  const std::vector<std::string> env{"NSS_WRAPPER_PASSWD=" + (temp_ / "passwd"),
                                     "NSS_WRAPPER_GROUP=" + (temp_ / "group")};
  const struct {
    const char* folder;
    const char* account;  // null: spelt by two accounts
  } owned[] = {{"ivan", "Ivan"}, {"KIM", "KiM"}, {"dana", nullptr}};
  for (const auto& o : owned) {
    writeFile(old_ / "UserData" / o.folder / "TL5250/K/k1", std::string(o.folder) + "'s keymap\n");
    writeFile(fs::path(temp_ / "Users") / o.folder / "Docs/notes.txt", std::string(o.folder) + "'s notes\n");
  }
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(r.exitCode, 1) << r.out;  // the folder of two accounts was not used
  for (const auto& o : owned) {
    if (o.account == nullptr) continue;
    EXPECT_EQ(readFile(loc_ / "userbase/users" / o.account / "TL5250/K/k1"), std::string(o.folder) + "'s keymap\n")
        << r.out;
    EXPECT_EQ(readFile(loc_ / "userbase/home" / o.account / "Docs/notes.txt"), std::string(o.folder) + "'s notes\n");
  }
  for (const char* none : {"users/ivan", "users/KIM", "users/dana", "users/Dana", "home/dana", "home/Dana"})
    EXPECT_FALSE(fs::exists(loc_ / "userbase" / none)) << none;
  EXPECT_EQ(countOf(r.out, (old_ / "UserData/dana").string() + "\" spells the names of more than one member"), 1u)
      << r.out;
  EXPECT_EQ(countOf(r.out, (old_ / "UserData/stranger").string() + "\" is named after no member"), 1u) << r.out;
  EXPECT_NE(r.out.find("KVT7049"), std::string::npos) << r.out;
}

// Another process of the pages' account that holds the settings lock and lets it go
// for a moment, again and again, costs the run one wait in all: once that is spent, no
// later file is carried however the holder goes on, so what was carried is what came
// before, and the lock is said once.
TEST_F(ManyUsers, AHolderThatLetsGoBrieflyCostsTheRunOneWait) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const int users = 6;
  std::vector<std::string> env = accountsEnv(users);
  for (const fs::path& folder : {fs::path(temp_.path()), loc_, loc_ / "userbase"}) ::chmod(folder.c_str(), 0755);
  const fs::path lock = loc_ / "userbase/.kvt_settings.lock";
  writeFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    const kvt::test::Account& web = kvt::test::kWebAccount;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(web.gid, web.gid, web.gid) != 0 ||
        ::setresuid(web.uid, web.uid, web.uid) != 0)
      ::_exit(1);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)::write(ready[1], "h", 1);
    for (;;) {
      ::usleep(120 * 1000);
      (void)::flock(fd, LOCK_UN);
      ::usleep(2 * 1000);
      (void)::flock(fd, LOCK_EX);
    }
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  env.push_back("KVT_LOCK_WAIT_MS=300");
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(countOf(r.out, "KVT7085\n"), 1u) << r.out;
  EXPECT_NE(r.out.find("waits 0.3 seconds in all"), std::string::npos) << r.out;
  // What held the run is said as it happened: the whole wait of the run, whether one
  // wait took it or several added up, never the rest of it taken for the whole.
  const std::size_t whole = r.out.find("held it for the whole wait of ");
  if (whole != std::string::npos) EXPECT_EQ(r.out.compare(whole + 30, 12, "0.3 seconds."), 0) << r.out;
  else EXPECT_NE(r.out.find("until the run had waited 0.3 seconds for it in all"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KVT7049"), std::string::npos) << r.out;
  // The users in the run's order: once one was not carried, none after it was.
  bool refused = false;
  for (int i = 0; i < users; ++i) {
    const fs::path keys = loc_ / "userbase/users" / ("u" + std::to_string(1000 + i)) / "TL5250/K/k1";
    if (refused) {
      EXPECT_FALSE(fs::exists(keys)) << keys << "\n" << r.out;
    }
    refused = refused || !fs::exists(keys);
  }
  EXPECT_TRUE(refused) << r.out;
}

// The catalogue is checked once, before anything is written, as the terminal step
// reads it: a catalogue with a second name (a hard link) stops the run at its start,
// said as such (KVT7088), with nothing written.
TEST_F(MigrationRun, AHardLinkedCatalogueIsRefusedAtTheStart) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path catalogue = loc_ / "prodbase/configs/configd.doc";
  ASSERT_EQ(::link(catalogue.c_str(), (temp_ / "second-name").c_str()), 0);
  const std::string out = run({KVTMIGR_BINARY, old_.string()}, 1);
  EXPECT_NE(out.find("The catalogue \"" + catalogue.string() + "\" of the installation could not be used"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7063"), std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7044"), std::string::npos) << out;
  EXPECT_EQ(out.find("KVT7049"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
  EXPECT_FALSE(fs::exists(loc_ / "MigrationRecord"));
  const std::vector<Logged> refused = loggedOf(123);  // KVT7088
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].inserts.at(0), catalogue.string());
}

// What a re-run puts back it names, with each thing it put back: a folder a run made
// whose group was changed gets the group a run gives (and says "group"), and a file of
// root's a step wrote whose mode was opened to everyone gets its mode back (and says
// "mode"); a third run finds nothing to say.
TEST_F(MigrationRun, WhatARerunPutsBackItNames) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  writeFile(old_ / "UserData/alice/NAV/pref", "homePage: x\n");
  ASSERT_NE(run({KVTMIGR_BINARY, old_.string()}).find("KVT7050"), std::string::npos);
  const fs::path folder = loc_ / "userbase/users/alice/TL5250", pref = loc_ / "userbase/users/alice/NAV/pref";
  struct stat folderWas {}, prefWas {};
  ASSERT_EQ(::stat(folder.c_str(), &folderWas), 0);
  ASSERT_EQ(::stat(pref.c_str(), &prefWas), 0);
  ASSERT_EQ(prefWas.st_uid, 0u);
  ASSERT_EQ(::chown(folder.c_str(), -1, 2000), 0);
  ASSERT_EQ(::chmod(pref.c_str(), 0666), 0);
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(countOf(out, "\"" + folder.string() + "\" had another group than"), 1u) << out;
  EXPECT_EQ(countOf(out, "\"" + pref.string() + "\" had another mode"), 1u) << out;
  struct stat folderNow {}, prefNow {};
  ASSERT_EQ(::stat(folder.c_str(), &folderNow), 0);
  ASSERT_EQ(::stat(pref.c_str(), &prefNow), 0);
  EXPECT_EQ(folderNow.st_gid, folderWas.st_gid);
  EXPECT_EQ(prefNow.st_mode, prefWas.st_mode);
  EXPECT_EQ(run({KVTMIGR_BINARY, old_.string()}).find("had another"), std::string::npos);
}

}  // namespace

namespace {

// The accounts file and group file of the fake accounts with more accounts (name,
// and whether the users' group lists it), and the environment that makes the run read
// them.
std::vector<std::string> withAccounts(const fs::path& temp, const std::vector<std::pair<std::string, bool>>& more,
                                      bool usersGroup = true) {
  const fs::path fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
  std::string passwd = readFile(fixture / "passwd"), group = readFile(fixture / "group");
  std::string members;
  int uid = 3100;
  for (const auto& [name, member] : more) {
    passwd += name + ":x:" + std::to_string(uid++) + ":2000::/home/x:/bin/sh\n";
    if (member) members += "," + name;
  }
  const std::size_t at = group.find("kvtuser:x:2101:bob");
  group.insert(group.find('\n', at), members);
  if (!usersGroup) group.erase(at, group.find('\n', at) + 1 - at);
  writeFile(temp / "passwd", passwd);
  writeFile(temp / "group", group);
  return {"NSS_WRAPPER_PASSWD=" + (temp / "passwd").string(), "NSS_WRAPPER_GROUP=" + (temp / "group").string()};
}

}  // namespace

// A byte the old code page does not define, in a user's terminal file and in a system
// terminal file: each file is named once, with what is wrong in it, and left as it is;
// every other file and user is carried, the work folders go, and the run ends as not
// complete. A re-run does the same; once the files are mended, one completes.
class UndefinedByte : public ManyUsers, public testing::WithParamInterface<char> {};

TEST_P(UndefinedByte, IsNamedWithItsFileAndTheRunGoesOn) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::vector<std::string> env = accountsEnv(3);
  const std::string bad = std::string("set pref-screensaver-bitmap-file=\"C:/x") + GetParam() + ".bmp\"\n";
  const fs::path tlu = old_ / "UserData/u1000/u1000.tlu", tlt = old_ / "Configs/term1.tlt";
  writeFile(tlu, bad);
  writeFile(tlt, bad);
  for (int round = 0; round < 2; ++round) {
    const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    for (const fs::path& file : {tlu, tlt})
      EXPECT_EQ(countOf(r.out, file.string() + ": its line 1 holds the byte 0x"), 1u) << file << "\n" << r.out;
    for (const char* never : {"stopped", "unexpected", "KVT7504"})
      EXPECT_EQ(r.out.find(never), std::string::npos) << never << "\n" << r.out;
    EXPECT_NE(r.out.find("KVT7049"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(tlu), bad);
    EXPECT_FALSE(fs::exists(loc_ / "userbase/users/u1000/u1000.tlu"));
    EXPECT_FALSE(fs::exists(loc_ / "prodbase/configs/term1.tlt"));
    // The same user's other files, the users after, and the system's files are carried.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(readFile(loc_ / "userbase/users" / ("u" + std::to_string(1000 + i)) / "TL5250/K/k1"), "keymap\n");
    EXPECT_TRUE(fs::exists(loc_ / "prodbase/configs/t1.tlt"));
    for (const char* work : {"OldUserBase", "OldConfigs", "MigrationWork"}) EXPECT_FALSE(fs::exists(loc_ / work)) << work;
  }
  writeFile(tlu, "set pref-screensaver-bitmap-file=\"C:/x.bmp\"\n");
  writeFile(tlt, "set pref-screensaver-bitmap-file=\"C:/x.bmp\"\n");
  const kvt::test::ProgramRun mended = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(mended.exitCode, 0) << mended.out;
  EXPECT_NE(mended.out.find("KVT7050"), std::string::npos) << mended.out;
  EXPECT_NE(readFile(loc_ / "userbase/users/u1000/u1000.tlu").find("read /tesvane/userbase/users/u1000/u1000.usr"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(loc_ / "prodbase/configs/term1.tlt"));
}

INSTANTIATE_TEST_SUITE_P(Cp1252, UndefinedByte, testing::Values('\x81', '\x8D', '\x8F', '\x90', '\x9D'));

// A file that ends without its last line break is converted as the same file with one,
// by every converter: two users (or two terminal files) hold the file with and without
// it, and the converted files are alike but for the user's name.
struct LastLine {
  const char* name;
  friend void PrintTo(const LastLine& c, std::ostream* os) { *os << c.name; }
  const char* old;  // below the old tree, %u for the user
  const char* converted;  // below the new userbase, %u for the user
  const char* text;  // with its last break
};

class LastLineWithoutBreak : public ManyUsers, public testing::WithParamInterface<LastLine> {};

namespace {
std::string forUser(std::string text, const std::string& user) {
  for (std::size_t at; (at = text.find("%u")) != std::string::npos;) text.replace(at, 2, user);
  return text;
}
}  // namespace

TEST_P(LastLineWithoutBreak, ConvertsAsWithOne) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::vector<std::string> env = accountsEnv(2);
  const LastLine& c = GetParam();
  const std::string with = c.text, without = with.substr(0, with.find_last_not_of("\r\n") + 1);
  ASSERT_NE(with, without);
  for (const auto& [user, text] : {std::pair<std::string, std::string>{"u1000", with}, {"u1001", without}})
    writeFile(temp_ / forUser(c.old, user), forUser(text, user));
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string a = readFile(loc_ / "userbase" / forUser(c.converted, "u1000"));
  const std::string b = readFile(loc_ / "userbase" / forUser(c.converted, "u1001"));
  EXPECT_FALSE(a.empty());
  // The user's name in the file's form: as it is, or in UCS-2.
  std::string same = b;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"u1001", "u1000"},
                                 {ucs2("u1001").substr(2), ucs2("u1000").substr(2)}})
    for (std::size_t at; (at = same.find(from)) != std::string::npos;) same.replace(at, from.size(), to);
  EXPECT_EQ(same, a) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Converters, LastLineWithoutBreak,
    testing::Values(
        LastLine{"Tlu", "old/UserData/%u/%u.tlu", "users/%u/%u.tlu",
                 "set pref-screensaver-bitmap-file=\"C:/pics/%u.bmp\"\n"},
        LastLine{"TluCrLf", "old/UserData/%u/%u.tlu", "users/%u/%u.tlu",
                 "set pref-screensaver-bitmap-file=\"C:/p.bmp\"\r\nset unit-initial-locale=\"DE_DE\"\r\n"},
        LastLine{"Emulator", "old/UserData/%u/TL5250/pref", "users/%u/TL5250/pref",
                 "TL5250*ColorMapPath: 0\nTL5250*Keymap101Path: /tessel/UserData/%u/TL5250/K/k1\n"},
        LastLine{"Desktop", "old/UserData/%u/DSKwm/pref", "users/%u/DSKwm/pref", "DSKwm.font: fixed\n"},
        LastLine{"Browser", "old/UserData/%u/NAV/pref", "users/%u/NAV/pref", "homePage: x\r\nmailServer: y\r\n"},
        LastLine{"Startup", "old/UserData/%u/startup.kvt", "users/%u/startup.kvt", "SET X=1\r\nSET Y=2\r\n"},
        LastLine{"Hotlist", "Users/%u/TLB/.tlb-hotlist-default.html", "home/%u/NAV/bookmarks.html",
                 "<title>Mine</title>\n<a href=http://x/>X</a>\n"}),
    [](const testing::TestParamInfo<LastLine>& info) { return std::string(info.param.name); });

TEST_F(MigrationRun, ATerminalFileWithoutItsLastBreakConvertsAsWithOne) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  writeFile(old_ / "Configs/with.tlt", "set unit-initial-locale=\"DE_DE\"\r\nset boot-prom-update-file=\"x\"\r\n");
  writeFile(old_ / "Configs/without.tlt", "set unit-initial-locale=\"DE_DE\"\r\nset boot-prom-update-file=\"x\"");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
  EXPECT_EQ(readFile(loc_ / "prodbase/configs/without.tlt"), readFile(loc_ / "prodbase/configs/with.tlt"));
}

// A file that is no text of code page 1252 in lines (a NUL, a line ended by a CR alone,
// UTF-16 with or without its mark, a UTF-8 mark, a byte the code page does not define)
// is named once with its line and what was found, before any converter reads it, and
// left: no converter writes a half-converted file from it. One user holds such a file
// for every converter, the next user the same files clean, which are converted; a key
// map, carried unparsed, keeps its bytes unless the code page lacks one.
struct NotText {
  const char* name;
  friend void PrintTo(const NotText& c, std::ostream* os) { *os << c.name; }
  std::string (*spoil)(const std::string& clean);
  const char* found;  // what the message says was found
  bool keymapCarried;
};

class OldFileNotText : public ManyUsers, public testing::WithParamInterface<NotText> {};

TEST_P(OldFileNotText, IsNamedAndLeftByEveryConverter) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::vector<std::string> env = accountsEnv(2);
  const NotText& c = GetParam();
  // Each converter's file: below the test folder, where it lands below the install,
  // and its clean text (%u: the user).
  const struct {
    const char* old;
    const char* converted;
    const char* text;
  } files[] = {
      {"old/UserData/%u/TL5250/pref", "userbase/users/%u/TL5250/pref",
       "TL5250*Keymap101Path: /tessel/UserData/%u/TL5250/K/k1\r\nTL5250*Title: mine\r\n"},
      {"old/UserData/%u/DSKwm/pref", "userbase/users/%u/DSKwm/pref", "DSKwm.font: fixed\nDSKwm.useIconBox: on\n"},
      {"old/UserData/%u/NAV/pref", "userbase/users/%u/NAV/pref", "homePage: x\r\nmailServer: y\r\n"},
      {"old/UserData/%u/startup.kvt", "userbase/users/%u/startup.kvt", "SET A=1\r\nSET B=2\r\n"},
      {"Users/%u/TLB/.tlb-hotlist-default.html", "userbase/home/%u/NAV/bookmarks.html",
       "<title>Mine</title>\n<a href=http://a/>A</a><a href=http://b/>B</a>\n"},
      {"old/UserData/%u/%u.tlu", "userbase/users/%u/%u.tlu",
       "set pref-screensaver-bitmap-file=\"C:/p.bmp\"\r\nset unit-initial-locale=\"DE_DE\"\r\n"},
      {"Users/%u/Login/pref", "userbase/home/%u/Login/pref", "y: 2\ny2: 3\n"},
      {"old/Configs/%u.tlt", "prodbase/configs/%u.tlt", "set boot-prom-update-file=\"x\"\nset y=2\n"},
  };
  const std::string bad = "u1000", clean = "u1001";
  for (const auto& f : files) {
    writeFile(temp_ / forUser(f.old, bad), c.spoil(forUser(f.text, bad)));
    writeFile(temp_ / forUser(f.old, clean), forUser(f.text, clean));
  }
  const fs::path keymap = old_ / "UserData" / bad / "TL5250/K/k1";
  writeFile(keymap, c.spoil("keymap\n"));
  const auto oldBefore = treeOf(temp_ / "old");
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("KVT7049"), std::string::npos) << r.out;
  for (const char* never : {"stopped", "unexpected", "KVT7504", "without a colon"})
    EXPECT_EQ(r.out.find(never), std::string::npos) << never << "\n" << r.out;
  for (const auto& f : files) {
    const std::string old = fs::path(temp_ / forUser(f.old, bad)).string();
    EXPECT_EQ(countOf(r.out, old + ": its line 1 holds " + c.found), 1u) << old << "\n" << r.out;
    EXPECT_EQ(countOf(r.out, "could not migrate file " + old + " to "), 1u) << old << "\n" << r.out;
    EXPECT_FALSE(fs::exists(loc_ / forUser(f.converted, bad))) << f.converted;
    EXPECT_TRUE(fs::exists(loc_ / forUser(f.converted, clean))) << f.converted << "\n" << r.out;
    EXPECT_EQ(r.out.find(fs::path(temp_ / forUser(f.old, clean)).string()), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users" / bad / "envvars.kvt"));
  const fs::path carried = loc_ / "userbase/users" / bad / "TL5250/K/k1";
  if (c.keymapCarried) {
    EXPECT_EQ(readFile(carried), c.spoil("keymap\n"));
  } else {
    EXPECT_FALSE(fs::exists(carried));
    EXPECT_EQ(countOf(r.out, keymap.string() + ": its line 1 holds " + c.found), 1u) << r.out;
  }
  EXPECT_EQ(treeOf(temp_ / "old"), oldBefore);
}

std::string widened(const std::string& text) {
  std::string out;
  for (char ch : text) out += std::string{ch, '\0'};
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OldFileNotText,
    testing::Values(
        NotText{"Nul", [](const std::string& t) { return std::string(t).insert(t.find('\n') - 1, 1, '\0'); },
                "a NUL byte (0x00)", true},
        NotText{"CrAlone",
                [](const std::string& t) {
                  std::string out;
                  for (char ch : t)
                    if (ch != '\r') out += ch == '\n' ? '\r' : ch;
                  return out;
                },
                "a line ended by a CR alone", true},
        NotText{"Utf16WithMark", [](const std::string& t) { return "\xFF\xFE" + widened(t); },
                "a UTF-16 byte-order mark (FF FE)", true},
        NotText{"Utf16WithoutMark", [](const std::string& t) { return widened(t); }, "a NUL byte (0x00)", true},
        NotText{"Utf8Mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; },
                "a UTF-8 byte-order mark (EF BB BF)", true},
        NotText{"UndefinedByte", [](const std::string& t) { return std::string(t).insert(t.find('\n') - 1, 1, '\x81'); },
                "the byte 0x81, which code page 1252 does not define", false}),
    [](const testing::TestParamInfo<NotText>& info) { return std::string(info.param.name); });

// Names are compared as the old server compared them, every letter without regard to
// case: a folder and home in capitals beyond ASCII are carried to their account, the
// user's own terminal file under the account's spelling.
TEST_F(MigrationRun, NamesBeyondAsciiMatchTheirAccountsWithoutRegardToCase) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const struct {
    const char* old;
    const char* account;
  } names[] = {{"JÜRGEN", "jürgen"}, {"ZOË", "zoë"}, {"élise", "ÉLISE"}};
  std::vector<std::pair<std::string, bool>> accounts;
  for (const auto& n : names) {
    accounts.emplace_back(n.account, true);
    writeFile(old_ / "UserData" / n.old / "TL5250/K/k1", std::string(n.old) + "'s keymap\n");
    writeFile(old_ / "UserData" / n.old / (std::string(n.old) + ".TLU"), "set unit-initial-locale=\"DE_DE\"\n");
    writeFile(fs::path(temp_ / "Users") / n.old / "Docs/notes.txt", std::string(n.old) + "'s notes\n");
  }
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, withAccounts(temp_.path(), accounts));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const auto& n : names) {
    const std::string account = n.account;
    EXPECT_EQ(readFile(loc_ / "userbase/users" / account / "TL5250/K/k1"), std::string(n.old) + "'s keymap\n") << r.out;
    EXPECT_NE(readFile(loc_ / "userbase/users" / account / (account + ".tlu")).find("users/" + account + "/" + account + ".usr"),
              std::string::npos) << account;
    EXPECT_EQ(readFile(loc_ / "userbase/home" / account / "Docs/notes.txt"), std::string(n.old) + "'s notes\n");
    EXPECT_EQ(r.out.find((old_ / "UserData" / n.old).string() + "\" is named"), std::string::npos) << r.out;
  }
}

// Every old home is carried with its user or named: the home of a member with no old
// settings folder, and a home named after no account, each once, by the rule that
// leaves it; so is a folder whose name holds the domain prefix's "\" and a folder of an
// account of neither product group.
TEST_F(MigrationRun, EveryHomeAndFolderNotCarriedIsNamedByItsRule) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  writeFile(temp_ / "Users/homeonly/Docs/notes.txt", "mine\n");
  writeFile(temp_ / "Users/ghost/Docs/notes.txt", "boo\n");
  writeFile(old_ / "UserData/ana\\bs/TL5250/K/k1", "keymap\n");
  writeFile(old_ / "UserData/outsider/TL5250/K/k1", "keymap\n");
  const std::vector<std::string> env =
      withAccounts(temp_.path(), {{"homeonly", true}, {"ana\\bs", true}, {"outsider", false}});
  const kvt::test::ProgramRun r = kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const struct {
    fs::path path;
    const char* why;
  } named[] = {
      {temp_ / "Users/homeonly", "\" is the home of \"homeonly\", whose settings folder in UserData is missing"},
      {temp_ / "Users/ghost", "\" is named after no member of the product's groups (no account of this system has"},
      {old_ / "UserData/stranger", "\" is named after no member of the product's groups (no account"},
      // Named escaped, as every name holding a "\\" is.
      {old_ / "UserData/ana\\x5cbs", "\" is named after the account \"ana\\x5cbs\", whose name holds a \"\\\": the system "
                                      "takes what stands before a \"\\\" in a name as a domain prefix"},
      {old_ / "UserData/outsider", "\" is named after no member of the product's groups (the account \"outsider\""},
  };
  for (const auto& n : named) EXPECT_EQ(countOf(r.out, n.path.string() + n.why), 1u) << n.path << "\n" << r.out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/homeonly"));
  EXPECT_FALSE(fs::exists(loc_ / "userbase/home/ghost"));
  // Each is a warning in the log too.
  std::size_t warnings = 0;
  for (const Logged& l : loggedOf(118))
    for (const auto& n : named) warnings += l.inserts.at(0) == n.path.string() ? 1 : 0;
  EXPECT_EQ(warnings, std::size(named));
}

// A folder and home whose name spells an account's in the decomposed Unicode form (an
// accented letter as a letter and a combining accent) are another name to the system:
// each is named as such, not as the name of no account at all.
TEST_F(MigrationRun, ANameInAnotherUnicodeFormIsSaidToBeOne) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const std::string decomposed = "jose\xcc\x81", account = "jos\xc3\xa9";
  writeFile(old_ / "UserData" / decomposed / "TL5250/K/k1", "keymap\n");
  writeFile(fs::path(temp_ / "Users") / decomposed / "Docs/notes.txt", "notes\n");
  const kvt::test::ProgramRun r =
      kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, withAccounts(temp_.path(), {{account, true}}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const fs::path& named : {old_ / "UserData" / decomposed, fs::path(temp_ / "Users") / decomposed}) {
    EXPECT_EQ(countOf(r.out, named.string() + "\" is named after no member of the product's groups: its name differs "
                             "from the account's \"" + account + "\" in its Unicode form"),
              1u) << r.out;
    EXPECT_EQ(countOf(r.out, named.string() + "\" is named after no member of the product's groups (no account"), 0u);
  }
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users" / account));
}

// Without the product's users' group no file could get its list and no folder its
// member: the run says so, as such, once, and does not begin.
TEST_F(MigrationRun, AMissingUsersGroupIsNamedAndNothingIsWritten) {
  const kvt::test::ProgramRun r =
      kvt::test::runProgram({KVTMIGR_BINARY, old_.string()}, withAccounts(temp_.path(), {}, false));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(countOf(r.out, "The product's users' group \"kvtuser\" does not exist on this system"), 1u) << r.out;
  for (const char* noise : {"KVT7501", "KVT7044", "named after no member"})
    EXPECT_EQ(r.out.find(noise), std::string::npos) << noise << "\n" << r.out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/SysDef"));
  EXPECT_FALSE(fs::exists(loc_ / "OldUserBase"));
}

// A preference line without a colon sets nothing; the conversion does not carry it,
// and says so, with the line.
TEST_F(MigrationRun, APreferenceLineWithoutAColonIsNamed) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  writeFile(old_ / "UserData/alice/TL5250/pref", "! keys\nTL5250*Keymap101Pa\nTL5250*ColorMapPath: 0\n");
  const std::string out = run({KVTMIGR_BINARY, old_.string()});
  EXPECT_EQ(countOf(out, (old_ / "UserData/alice/TL5250/pref").string() + "\" holds on line 2 a line without a colon"),
            1u) << out;
  EXPECT_NE(out.find("KVT7050"), std::string::npos) << out;
}

// A file a step would convert that is past the bound is named and left, and the run
// goes on: its memory does not grow with one file's size.
TEST_F(MigrationRun, AFilePastTheConversionBoundIsNamedAndLeft) {
  fs::remove(old_ / "UserData/alice/TL5250/K/link");
  const fs::path big = old_ / "UserData/alice/NAV/pref";
  writeFile(big, std::string((1 << 20) + 1, 'x'));
  const std::string out = run({KVTMIGR_BINARY, old_.string()}, 1);
  EXPECT_EQ(countOf(out, big.string() + ": it is larger than 1 MiB"), 1u) << out;
  EXPECT_FALSE(fs::exists(loc_ / "userbase/users/alice/NAV/pref"));
  EXPECT_EQ(fs::file_size(big), (1u << 20) + 1);
  EXPECT_EQ(readFile(loc_ / "userbase/users/alice/TL5250/K/k1"), "keymap\n");
}
