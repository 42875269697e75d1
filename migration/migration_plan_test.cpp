#include "migration/migration_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/kvt_message_test_log.h"
#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/rewrite/pending_file.h"
#include "foundation/kvt_settings_lock.h"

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

class PlanSteps : public testing::Test {
 protected:
  void SetUp() override {
    quietMode = 1;
    ASSERT_TRUE(kvtOpenTestLog(log_));
    root_ = fs::path(log_.folder) / "trees";
    fs::create_directories(root_);
    ASSERT_TRUE(openWorkFolder((root_ / "work").string()));
  }
  void TearDown() override {
    EXPECT_TRUE(closeWorkFolder());
    kvtCloseTestLog(log_);
  }

  MigrationPaths paths() const {
    MigrationPaths p;
    p.oldUserBase = p.newUserBase = (root_ / "userbase").string() + "/";
    p.oldHomeBase = p.newHomeBase = (root_ / "userbase/home").string() + "/";
    p.oldConfigs = (root_ / "OldConfigs").string();
    p.newConfigs = (root_ / "prodbase/configs").string();
    p.oldProdBase = p.newProdBase = (root_ / "prodbase").string() + "/";
    return p;
  }

  KvtTestLog log_;
  fs::path root_;
};

// The new file is written before the old one goes: a destination that cannot be
// written leaves the old file where it was.
TEST_F(PlanSteps, APreferenceFileIsDeletedOnlyAfterAGoodWrite) {
  MigrationPlan plan(paths());
  const fs::path good = root_ / "old/good", bad = root_ / "old/bad";
  writeFile(good, "a: 1\n");
  writeFile(bad, "b: 2\n");
  fs::create_directories(root_ / "new/bad");  // a folder where the file should go
  plan.addEntry(plan.prefList, good.c_str(), (root_ / "new/good").c_str(), "KVTAdmin", 1);
  plan.addEntry(plan.prefList, bad.c_str(), (root_ / "new/bad").c_str(), "KVTAdmin", 1);
  plan.convertPreferenceFiles();
  EXPECT_FALSE(fs::exists(good));
  EXPECT_EQ(readFile(root_ / "new/good"), std::string("\xFE\xFF\0a\0:\0 \0001\0\n", 12));
  EXPECT_EQ(readFile(bad), "b: 2\n");
  EXPECT_EQ(plan.getStatus(), 0);
}

// Whether the settings folder's lock was free at some point of a write, as the pending
// file hook found it each time a file was made.
std::string lockedFolder;
bool foundFree = false;
bool isFree(const std::string& folder) {
  const int fd = ::open(KvtSettingsLock::lockFile(folder).c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// Whether an event logged since `before` names path (KVT7044 names what was not
// written).
bool namedSince(std::size_t before, const fs::path& path) {
  std::vector<ntshim::EventRecord> events;
  EXPECT_EQ(ntshim::readEvents("kvtcgi", events), 0);
  for (std::size_t i = before; i < events.size(); ++i)
    for (const std::string& insert : events[i].inserts)
      if (insert == path.string()) return true;
  return false;
}

std::size_t eventCount() {
  std::vector<ntshim::EventRecord> events;
  EXPECT_EQ(ntshim::readEvents("kvtcgi", events), 0);
  return events.size();
}

// A page's save and the run's write of a scope's file never interleave: while a save
// holds the pages' settings lock the run writes nothing there and names each file (as a
// page would refuse while the run holds it), and every file the run makes is made under
// that lock, whichever way it writes the file: a conversion step, a copy of a whole
// tree into the settings, the empty defaults.dft.
TEST_F(PlanSteps, AScopeFileIsWrittenOnlyUnderThePagesSettingsLock) {
  const KvtSettingsLock::WaitPolicy waits = KvtSettingsLock::waitPolicy();
  KvtSettingsLock::waitPolicy() = {1, 0};
  const fs::path userBase = root_ / "userbase";
  const fs::path prefs = root_ / "old/prefs", converted = userBase / "users/bob/prefs";
  const fs::path tree = root_ / "old/tree", copied = userBase / "SysDef";
  const fs::path dft = root_ / "prodbase/configs/defaults.dft";
  fs::create_directories(converted.parent_path());
  fs::create_directories(dft.parent_path());
  writeFile(tree / "pref", "a: 1\n");
  writeFile(tree / "TL5250/K/keys", "k\n");
  struct Case {
    const char* what;
    std::vector<fs::path> files;  // what the write makes
    std::function<bool()> write;  // false when it failed (and reported it)
  };
  const std::vector<Case> cases = {
      {"a conversion step", {converted},
       [&] {
         writeFile(prefs, "a: 1\n");
         MigrationPlan plan(paths());
         plan.addEntry(plan.prefList, prefs.c_str(), converted.c_str(), "KVTAdmin", 1);
         plan.convertPreferenceFiles();
         return plan.getStatus() == 1;
       }},
      {"a whole-tree copy", {copied / "pref", copied / "TL5250/K/keys"},
       [&] {
         CopyRules rules;
         rules.settings = userBase.string();
         return copyTree(tree.string(), copied.string(), rules) == 1;
       }},
      {"the empty defaults.dft", {dft},
       [&] { return createEmptyFile(dft.string(), TreeAccess{}, userBase.string()) == 0; }},
  };

  const int page = ::open(KvtSettingsLock::lockFile(userBase.string()).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(page, LOCK_EX), 0);  // a page's save under way
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = eventCount();
    EXPECT_FALSE(c.write());
    for (const fs::path& file : c.files) {
      EXPECT_FALSE(fs::exists(file)) << file;
      EXPECT_TRUE(namedSince(before, file)) << file;
    }
  }
  EXPECT_EQ(readFile(prefs), "a: 1\n");
  ::close(page);  // the save is done
  resetSettingsWait();  // a new run, with a wait of its own: this one's is spent

  lockedFolder = userBase.string();
  foundFree = false;
  ntshim::setPendingFileHook([](ntshim::PendingPoint point, const std::string&) {
    if (point == ntshim::PendingPoint::kCreated && isFree(lockedFolder)) foundFree = true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.write());
    for (const fs::path& file : c.files) EXPECT_TRUE(fs::exists(file)) << file;
  }
  ntshim::setPendingFileHook(nullptr);
  KvtSettingsLock::waitPolicy() = waits;
  EXPECT_EQ(readFile(converted), std::string("\xFE\xFF\0a\0:\0 \0001\0\n", 12));
  EXPECT_EQ(readFile(copied / "TL5250/K/keys"), "k\n");
  EXPECT_FALSE(foundFree) << "a file was made while the settings lock was free";
  EXPECT_TRUE(isFree(lockedFolder)) << "the run let go of it";
}

// The configs walk: the patterns, the companion of a ".trm" file, and links, which are
// never followed. An ending matches in any letter case, as it did on the Windows server
// the old tree comes from, and the copy takes the spelling the pages and the terminals'
// stub files ask for ("LAB2.Trm" becomes "LAB2.trm"); two names that were one name
// there (differing only in letter case) are reported and neither is taken.
TEST_F(PlanSteps, TheConfigsWalkTakesItsPatternsAndSkipsLinks) {
  MigrationPlan plan(paths());
  const fs::path configs = root_ / "OldConfigs";
  for (const char* name : {"a.tlt", "A.TLT", "b.tlt", "b.TLT", "lab.trm", "LAB2.Trm", "X.DFT", "other", ".TLTx"})
    writeFile(configs / name, "x\n");
  writeFile(configs / "old.tlt/inner", "x\n");
  writeFile(root_ / "outside.tlt", "x\n");
  fs::create_symlink(root_ / "outside.tlt", configs / "link.tlt");
  const int leftAloneBefore = leftAloneCount;
  plan.buildTermList();
  plan.buildMiscList("");
  // Each entry as "source > destination", relative to the two folders, "*" marking a
  // system file.
  auto entries = [&](MigrationPlan::FileList& list) {
    std::vector<std::string> out;
    for (auto& e : list)
      out.push_back(fs::path(static_cast<char*>(e.getSourcePath())).lexically_relative(configs).string() + " > " +
                    fs::path(static_cast<char*>(e.getDestinationPath()))
                        .lexically_relative(root_ / "prodbase/configs")
                        .string() +
                    (e.isSystemFile() ? "*" : ""));
    return out;
  };
  EXPECT_EQ(entries(plan.termList), (std::vector<std::string>{"old.tlt/inner > old.tlt/inner"}));
  EXPECT_EQ(entries(plan.miscList),
            (std::vector<std::string>{"lab.trm > lab.trm*", "lab > lab*", "LAB2.Trm > LAB2.trm*", "LAB2 > LAB2*",
                                      "X.DFT > X.dft*"}));
  // Reported: a.tlt and A.TLT, b.tlt and b.TLT, and the link, once although the
  // "*.tlt", "*.trm" and "*.dft" walks each meet it.
  EXPECT_EQ(leftAloneCount - leftAloneBefore, 5);
  EXPECT_EQ(plan.getStatus(), 1);
}

}  // namespace

namespace {

// An outcome names the new tree's file or the old tree's, never the run's work copy
// (which goes at its end): a full disk, a failed write and a file left alone met while
// copying into the work folder each name the old tree's file.
TEST_F(PlanSteps, AnOutcomeNeverNamesTheWorkCopy) {
  const fs::path work = root_ / "OldUserBase/home/bob", old = root_ / "old/Users/bob";
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> report;
  };
  const std::vector<Case> cases = {
      {"a full disk", [&](const fs::path& at) { reportWriteFailure((old / "x").string(), at.string(), ENOSPC); }},
      {"a failed write", [&](const fs::path& at) { reportWriteFailure((old / "x").string(), at.string(), EIO); }},
      {"a file left alone", [&](const fs::path& at) { reportLeftAlone(at.string(), ELOOP); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetLeftAlone();
    noteWorkOrigin(work.string(), old.string());
    const std::size_t before = eventCount();
    c.report(work / "TLB/cookie.jar");
    EXPECT_TRUE(namedSince(before, old / "TLB/cookie.jar"));
    EXPECT_FALSE(namedSince(before, work / "TLB/cookie.jar"));
  }
  resetLeftAlone();
}

}  // namespace
