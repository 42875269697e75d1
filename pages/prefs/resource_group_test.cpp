/*
 * Runs ResourceGroup against real "pref" files in a temporary folder and judges it by the values
 * it returns and the bytes left on disk. The fixture makes that folder the working directory,
 * writes a control file and creates the converters. A typical test stores layer files with put,
 * builds a group with make, reads it, sets values, rewrites and then compares the file with
 * expected bytes or with a state taken earlier. The retry policy, the lock's wait policy, the
 * group's file maker and FailingFile's switches are static, so whoever changes one must put it
 * back before the next test runs.
 */
#include "pages/prefs/resource_group.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/file_test_support.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_ucs2_file_converters.h"
#include "tests/support/kvt_ucs2_units.h"

namespace {

namespace fs = std::filesystem;
using filetest::readBytes;
using filetest::writeBytes;

// Relative on purpose: they resolve inside the temporary folder only after SetUp has changed the
// working directory. The doubled slash counts as one when the system resolves the path.
const char kControl[] = "tessel/prodbase/SysDef//TL5250/pref";
const char kSystem[] = "tessel/userbase/SysDef//TL5250/pref";
const char kGroup[] = "tessel/userbase/groups/staff/TL5250/pref";
const char kUser[] = "tessel/userbase/users/alice/TL5250/pref";

// ASCII text as a stored "pref" file: the mark FE FF, then UCS-2 big-endian.
std::string ucs2(const std::string& ascii) {
  // The byte before each character is zero, so this holds for ASCII only: "A" becomes FE FF 00 41.
  // Line ends pass through unchanged, so a test chooses LF or CR LF itself.
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

// The length is passed along so that a NUL inside the text does not cut the copy short.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// The inode is kept beside the bytes because a replacement built next to the old file has an inode
// of its own. Equal states therefore show that the file was not replaced, even by one with the
// same contents.
struct FileState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
};

// A path that cannot be examined leaves the defaults, so two states of a missing file compare
// equal.
FileState stateOf(const std::string& path) {
  FileState s;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.inode = st.st_ino;
    s.bytes = readBytes(path);
  }
  return s;
}

bool operator==(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.bytes == b.bytes && a.inode == b.inode;
}

class ResourceGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // retryPolicy hands out a reference to a shared setting, so the old value is kept for TearDown
    // to put back.
    saved_ = KvtFileImpl::retryPolicy();
    KvtFileImpl::retryPolicy() = {3, 5};
    // TearDown returns here before dir_ is destroyed, so the process is not standing in the
    // temporary folder when that happens.
    oldCwd_ = fs::current_path();
    fs::current_path(dir_.path());
    // The target code set comes first and the source second: in_ goes from the file's UCS-2 to
    // UTF-8, and out_ goes back.
    in_ = KVTFactory::createConverter("UTF-8", kKvtUcs2CodeSet);
    out_ = KVTFactory::createConverter(kKvtUcs2CodeSet, "UTF-8");
    // A group cannot be read without its control file (result 10), so each test starts with one
    // and replaces it when it needs other contents.
    put(kControl, "TL5250*Font: courier\nTL5250*Beep: on\n");
  }
  void TearDown() override {
    // Restored here and not in the test that changes it, because TearDown also runs after a failed
    // ASSERT has left the test body early.
    ResourceGroup::fileMaker = &KVTFactory::createApplPrefFile;
    KVTFactory::deleteConverter(in_);
    KVTFactory::deleteConverter(out_);
    fs::current_path(oldCwd_);
    KvtFileImpl::retryPolicy() = saved_;
    // Comes last because groups only link to their records. By now the groups local to the test
    // body are gone, so no list still points at what is deleted here.
    KVTNoKeyElement::cleanUp();
  }

  static void put(const std::string& path, const std::string& ascii) {
    fs::create_directories(fs::path(path).parent_path());
    writeBytes(path, ucs2(ascii));
  }

  // The caller owns the result and must destroy it before TearDown deletes the converters it uses.
  // Pass "" for a layer to leave it out; without an update layer the group is a view.
  ResourceGroup* make(const char* system, const char* group, const char* user,
                      PrefLayer update = PrefLayer::kNone) {
    auto* g = new ResourceGroup("TL5250", kControl, system, group, user, "alice", nullptr, in_, out_);
    g->setUpdateLayer(update);
    return g;
  }

  // Every name in the folders of the three scope files: no work file may stay behind.
  static std::vector<std::string> leftovers() {
    // Tests call this with some layer folders never created, and such a folder must count as
    // holding no names.
    std::vector<std::string> extra;
    for (const char* p : {kSystem, kGroup, kUser}) {
      for (const std::string& n : filetest::listNames(fs::path(p).parent_path())) {
        if (n != "pref") extra.push_back(std::string(p) + " beside " + n);
      }
    }
    return extra;
  }

  filetest::TempDir dir_{"kvt_prefs_"};
  fs::path oldCwd_;
  KvtFileImpl::RetryPolicy saved_;
  Converter* in_ = nullptr;
  Converter* out_ = nullptr;
};

TEST_F(ResourceGroupTest, ParseLineSplitsAtTheFirstColon) {
  // Only strings are handled and no file is opened, so the paths need not exist and the converters
  // can be null.
  ResourceGroup g("TL5250", kControl, "", "", "", "alice", nullptr, nullptr, nullptr);
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"a: b", "a", "b"},
      {"  a b \t:\t  value with  blanks  ", "a b", "value with  blanks"},
      {"url: http://host:8080/x", "url", "http://host:8080/x"},
      {"time:12:30", "time", "12:30"},
      {"empty:", "empty", ""},
      {"crlf: v\r", "crlf", "v"},
      {"no colon here", "", ""},
      {"   : only white space before", "", "only white space before"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start with text in them, so the rows that expect empty strings show that
    // parseLine clears them and does not merely leave them alone.
    KVTString line(c.line), name("stale"), value("stale");
    g.parseLine(line, name, value);
    EXPECT_EQ(str(name), c.name) << c.line;
    EXPECT_EQ(str(value), c.value) << c.line;
  }
}

TEST_F(ResourceGroupTest, FourLayersGiveUserGroupSystemControlPrecedence) {
  put(kControl,
      "TL5250*Font: courier\r\nTL5250*Beep: on\r\nTL5250*Dup: first\r\nTL5250*Dup: second\r\n"
      "garbage line\r\n\r\n  :nameless\r\nTL5250*Blank:\r\n");
  // Beep ends up empty here because its second statement replaces "off". An empty value does not
  // hide a more general layer, so the current value falls through to the control file's "on".
  put(kSystem, "TL5250*Font: sysfont\nSysOnly: s\nTL5250*Beep: off\nTL5250*Beep:\n");
  put(kGroup, "TL5250*Font: grpfont\nGroupOnly: g\n");
  // The last line has no line end and must still be read: it gives SysOnly the user value "u2".
  put(kUser, "UserOnly: u\nTL5250*Font:   userfont\nSysOnly: u2");
  std::unique_ptr<ResourceGroup> g(make(kSystem, kGroup, kUser));
  int rc = -1;
  ASSERT_EQ(g->readResourceData(rc), 0);
  EXPECT_EQ(rc, 0);

  // Records stand in the order the names were first met: control, system, group, user. Each
  // control statement makes its own record, hence Dup twice, while scope statements go to an
  // existing record, hence SysOnly once although two files set it. The line without a colon and
  // the one without a name make none.
  std::vector<std::string> order;
  KVTElementCursor c(g->getResources());
  for (c.setToFirst(); c.isValid(); c.setToNext())
    order.push_back(str(static_cast<Resource*>(c.element())->getName()));
  EXPECT_EQ(order, (std::vector<std::string>{"TL5250*Font", "TL5250*Beep", "TL5250*Dup",
                                             "TL5250*Dup", "TL5250*Blank", "SysOnly", "GroupOnly",
                                             "UserOnly"}));

  struct Case {
    const char* name;
    const char* control;
    const char* system;
    const char* group;
    const char* user;
    const char* current;
  } cases[] = {
      {"TL5250*Font", "courier", "sysfont", "grpfont", "userfont", "userfont"},
      // The last statement of a scope file wins, an empty one included.
      {"TL5250*Beep", "on", "", "", "", "on"},
      // Lookups reach the first of two control records.
      {"TL5250*Dup", "first", "", "", "", "first"},
      {"TL5250*Blank", "", "", "", "", ""},
      {"SysOnly", "", "s", "", "u2", "u2"},
      {"GroupOnly", "", "", "g", "", "g"},
      {"Unknown", "", "", "", "", ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(str(g->getControlResourceValue(k.name)), k.control) << k.name;
    EXPECT_EQ(str(g->getSystemResourceValue(k.name)), k.system) << k.name;
    EXPECT_EQ(str(g->getGroupResourceValue(k.name)), k.group) << k.name;
    EXPECT_EQ(str(g->getUserResourceValue(k.name)), k.user) << k.name;
    EXPECT_EQ(str(g->getCurrentResourceValue(k.name)), k.current) << k.name;
  }

  // deleteResource unlinks the first record of a name only.
  EXPECT_EQ(g->deleteResource("TL5250*Dup"), 1);
  EXPECT_EQ(str(g->getControlResourceValue("TL5250*Dup")), "second");
  EXPECT_EQ(g->deleteResource("Unknown"), 0);
}

TEST_F(ResourceGroupTest, MissingControlFileIs10AndMissingScopeFilesReadEmpty) {
  fs::remove(kControl);
  std::unique_ptr<ResourceGroup> g(make(kSystem, "", kUser));
  int rc = 0;
  // 10 is the control layer's 1 in the tens digit with step 0, the open.
  EXPECT_EQ(g->readResourceData(rc), 10);
  EXPECT_NE(rc, 0);

  put(kControl, "A: 1\n");
  // None of the three scope files exists at this point, so the value can only come from the
  // control file just written.
  std::unique_ptr<ResourceGroup> view(make(kSystem, kGroup, kUser));
  EXPECT_EQ(view->readResourceData(rc), 0);
  EXPECT_EQ(str(view->getCurrentResourceValue("A")), "1");
}

// A view neither creates a file or folder nor holds anything: a writer can open the
// same files at once.
TEST_F(ResourceGroupTest, AViewCreatesNothingAndHoldsNothing) {
  put(kSystem, "A: s\n");
  std::unique_ptr<ResourceGroup> view(make(kSystem, kGroup, kUser));
  int rc = 0;
  ASSERT_EQ(view->readResourceData(rc), 0);
  EXPECT_FALSE(fs::exists("tessel/userbase/groups"));
  EXPECT_FALSE(fs::exists("tessel/userbase/users"));

  // The view is still alive here. If it held the file or the lock, this reading for update would
  // fail.
  std::unique_ptr<ResourceGroup> writer(make(kSystem, "", "", PrefLayer::kSystem));
  ASSERT_EQ(writer->readResourceData(rc), 0) << rc;
  writer->setSystemResourceValue("A", "changed");
  EXPECT_EQ(writer->updateXServerFiles(rc), 0);
  EXPECT_EQ(readBytes(kSystem), ucs2("A: changed\n"));
  // The view's own rewrite writes nothing.
  view->setSystemResourceValue("A", "from the view");
  EXPECT_EQ(view->updateXServerFiles(rc), 0);
  EXPECT_EQ(readBytes(kSystem), ucs2("A: changed\n"));
}

TEST_F(ResourceGroupTest, RewriteIsByteExactAndTouchesOnlyTheEditedFile) {
  // The uneven spacing, the blank line and the line without a colon would all show up as
  // differences if this file were ever written out again.
  put(kSystem, "TL5250*Font:sysfont\n\nnot a statement\nExtra :  x  \n");
  put(kUser, "TL5250*Beep:   off\r\nOld: gone\r\n");
  const FileState systemBefore = stateOf(kSystem);
  std::unique_ptr<ResourceGroup> g(make(kSystem, "", kUser, PrefLayer::kUser));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0);
  // The family of this name is "TL5250*", whose last statement is the Beep line, so the new line
  // lands directly below it. "New" has neither "*" nor "." and goes after the last statement left.
  g->setUserResourceValue("TL5250*Font", "userfont");
  g->setUserResourceValue("Old", "");
  g->setUserResourceValue("New", "value: with colon");
  // The system layer is not the update layer, so this change must reach neither the system file
  // nor the user file.
  g->setSystemResourceValue("Extra", "only in memory");
  ASSERT_EQ(g->updateXServerFiles(rc), 0);
  EXPECT_EQ(rc, 0);
  // Only what changed: the new statements after the last of their family (or of all),
  // the removed one gone, the rest as it stood, in the file's line ends.
  EXPECT_EQ(readBytes(kUser),
            ucs2("TL5250*Beep:   off\r\nTL5250*Font: userfont\r\nNew: value: with colon\r\n"));
  EXPECT_TRUE(stateOf(kSystem) == systemBefore);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // A second call holds nothing and writes nothing.
  EXPECT_EQ(g->updateXServerFiles(rc), 0);

  // Reading the rewritten file gives the same values.
  std::unique_ptr<ResourceGroup> again(make(kSystem, "", kUser));
  ASSERT_EQ(again->readResourceData(rc), 0);
  // The value survives its own colon because a line is split at the first one only.
  EXPECT_EQ(str(again->getUserResourceValue("New")), "value: with colon");
  EXPECT_EQ(str(again->getUserResourceValue("Old")), "");
}

TEST_F(ResourceGroupTest, EmptiedFileKeepsOnlyTheMarkAndNewFilesComeWithTheirFolders) {
  put(kGroup, "A: 1\n");
  std::unique_ptr<ResourceGroup> g(make("", kGroup, "", PrefLayer::kGroup));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0);
  g->setGroupResourceValue("A", "");
  ASSERT_EQ(g->updateXServerFiles(rc), 0);
  // Removing the last statement does not remove the file: the two bytes of the mark remain.
  EXPECT_EQ(readBytes(kGroup), "\xFE\xFF");

  // The first group still exists, but its rewrite has released what it held, so a second group can
  // open a layer for update.
  std::unique_ptr<ResourceGroup> u(make("", "", kUser, PrefLayer::kUser));
  ASSERT_EQ(u->readResourceData(rc), 0) << rc;
  u->setUserResourceValue("TL5250*Font", "mine");
  ASSERT_EQ(u->updateXServerFiles(rc), 0) << rc;
  EXPECT_EQ(readBytes(kUser), ucs2("TL5250*Font: mine\n"));
}

TEST_F(ResourceGroupTest, NothingChangedMeansNothingWrittenOrCreated) {
  put(kUser, "TL5250*Font:   spaced\n");
  const FileState before = stateOf(kUser);
  std::unique_ptr<ResourceGroup> g(make("", "", kUser, PrefLayer::kUser));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0);
  // Reading strips the blanks before the value, so this equals what was read and counts as no
  // change. Were it written, the line would become "TL5250*Font: spaced" and lose its spacing.
  g->setUserResourceValue("TL5250*Font", "spaced");  // the value it already has
  ASSERT_EQ(g->updateXServerFiles(rc), 0);
  EXPECT_TRUE(stateOf(kUser) == before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Neither this file nor its folders exist. Reading it for update and then saving without a value
  // must leave it that way.
  const char* fresh = "tessel/userbase/users/bob/TL5250/pref";
  std::unique_ptr<ResourceGroup> n(
      new ResourceGroup("TL5250", kControl, "", "", fresh, "bob", nullptr, in_, out_));
  n->setUpdateLayer(PrefLayer::kUser);
  ASSERT_EQ(n->readResourceData(rc), 0) << rc;
  ASSERT_EQ(n->updateXServerFiles(rc), 0);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(filetest::listNames(fs::path(fresh).parent_path()), std::vector<std::string>{});
}

TEST_F(ResourceGroupTest, AValueThatWouldBreakItsLineIsNeverWritten) {
  put(kUser, "A: 1\n");
  const FileState before = stateOf(kUser);
  // The third text needs its length given, because a plain literal would end at the NUL.
  for (const KVTString& bad : {KVTString("x\ninjected: yes"), KVTString("x\r"),
                               KVTString("x\0y", 3)}) {
    // A new group for each value, since a failed rewrite also releases the file and the next
    // attempt has to read it again.
    std::unique_ptr<ResourceGroup> g(make("", "", kUser, PrefLayer::kUser));
    int rc = 0;
    ASSERT_EQ(g->readResourceData(rc), 0);
    g->setUserResourceValue("A", bad);
    // 32 is the user layer's 3 with step 2, the write. rc carries the reason.
    EXPECT_EQ(g->updateXServerFiles(rc), 32);
    EXPECT_EQ(rc, kFileErrInvalid);
    EXPECT_TRUE(stateOf(kUser) == before);
  }
  struct NameCase {
    KVTString name;
    int storable;
  } names[] = {{"TL5250*Keymap101Path", 1}, {"a b", 1}, {"", 0}, {"a:b", 0},
               {" a", 0},                  {"a\n", 0}, {KVTString("a\0b", 3), 0}};
  for (const NameCase& n : names) EXPECT_EQ(ResourceGroup::isStorableName(n.name), n.storable);

  std::unique_ptr<ResourceGroup> g(make("", "", kUser, PrefLayer::kUser));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0);
  // Written out, this would be "injected: name: v", which reads back as the name "injected" with
  // the value "name: v". The name is refused for that reason although the value is harmless.
  g->setUserResourceValue("injected: name", "v");
  EXPECT_EQ(g->updateXServerFiles(rc), 32);
  EXPECT_TRUE(stateOf(kUser) == before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file object whose writes or commit fail after a number of successful calls.
class FailingFile : public KvtUcs2File {
 public:
  // Static because the group makes its files through a plain function pointer, which can carry no
  // state. A positive number counts down by one with each write let through, and at 0 every
  // further write fails.
  static inline int writesBeforeFailure = -1;  // -1: never fails
  static inline bool commitFails = false;

  // The group's maker hands over a const converter while the base class takes a non-const one,
  // hence the cast.
  FailingFile(const KVTString& path, const Converter* c)
      : KvtUcs2File(path, const_cast<Converter*>(c)) {}
  // Failure is a return of 0 with the reason in rc. The base class is not called then, so no text
  // reaches the file.
  int writeFile(KVTString& text, int& written, int& rc) override {
    if (writesBeforeFailure == 0) {
      rc = kFileErrDiskFull;
      return 0;
    }
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    return KvtUcs2File::writeFile(text, written, rc);
  }
  int closeFile(int& rc) override {
    // Fails only while a file is open, so closing an object that holds nothing still goes to the
    // base class. The commit is skipped, which leaves it to the group to discard the open file.
    if (commitFails && fileImpl != nullptr) {
      rc = kFileErrOther;
      return 0;
    }
    return KvtUcs2File::closeFile(rc);
  }
  static KvtFile* make(const KVTString& path, const Converter* c) { return new FailingFile(path, c); }
};

TEST_F(ResourceGroupTest, FailedWriteOrCommitLeavesEveryFileAsItWas) {
  put(kSystem, "A: s\n");
  put(kGroup, "A: g\nB: g\n");
  // The expected results combine layer and step: 62 and 63 are the group file's write and commit,
  // 22 and 23 the system file's.
  struct Case {
    const char* what;
    PrefLayer layer;
    int writes;
    bool commit;
    int result;
    int rc;
  } cases[] = {
      {"write", PrefLayer::kGroup, 0, false, 62, kFileErrDiskFull},
      {"commit", PrefLayer::kGroup, -1, true, 63, kFileErrOther},
      {"system write", PrefLayer::kSystem, 0, false, 22, kFileErrDiskFull},
      {"system commit", PrefLayer::kSystem, -1, true, 23, kFileErrOther},
  };
  for (const Case& c : cases) {
    // Both states are taken again for each case, so a failure in one case does not spoil the
    // comparison of the next.
    const FileState system = stateOf(kSystem);
    const FileState group = stateOf(kGroup);
    // Set before the group is built, so that the files it opens are of the failing kind.
    ResourceGroup::fileMaker = &FailingFile::make;
    FailingFile::writesBeforeFailure = c.writes;
    FailingFile::commitFails = c.commit;
    std::unique_ptr<ResourceGroup> g(make(kSystem, kGroup, "", c.layer));
    int rc = 0;
    ASSERT_EQ(g->readResourceData(rc), 0) << c.what;
    // Both layers get a new value, but only the one opened for update is written. The other file
    // must stay the same as well.
    g->setGroupResourceValue("A", "new");
    g->setSystemResourceValue("A", "new");
    EXPECT_EQ(g->updateXServerFiles(rc), c.result) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    // The switches go back before the group is destroyed, so its destructor works with files that
    // behave normally.
    FailingFile::writesBeforeFailure = -1;
    FailingFile::commitFails = false;
    // The files are compared only after the destructor has run, which covers anything it might
    // have changed or left behind.
    g.reset();
    EXPECT_TRUE(stateOf(kSystem) == system) << c.what;
    EXPECT_TRUE(stateOf(kGroup) == group) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(ResourceGroupTest, DestroyingAHeldGroupDiscardsItsWorkFile) {
  put(kUser, "A: 1\n");
  const FileState before = stateOf(kUser);
  {
    // Lives in its own block, so the destructor runs before the checks below. No rewrite is
    // called, and the changed value is lost with the group.
    ResourceGroup g("TL5250", kControl, "", "", kUser, "alice", nullptr, in_, out_);
    g.setUpdateLayer(PrefLayer::kUser);
    int rc = 0;
    ASSERT_EQ(g.readResourceData(rc), 0);
    g.setUserResourceValue("A", "2");
  }
  EXPECT_TRUE(stateOf(kUser) == before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ResourceGroupTest, AnUnconvertibleFilePassesTheExceptionOn) {
  fs::create_directories(fs::path(kUser).parent_path());
  // The length is explicit because the text contains zero bytes, at which a plain literal would
  // end.
  writeBytes(kUser, std::string("\xFE\xFF\x00\x41\x00:\x4E\x00", 8));  // "A:" and a CJK ideograph
  Converter* toLatin1 = KVTFactory::createConverter(kKvtLatin1CodeSet, kKvtUcs2CodeSet);
  ResourceGroup g("TL5250", kControl, "", "", kUser, "alice", nullptr, toLatin1, out_);
  int rc = 0;
  // The ideograph has no Latin-1 equivalent, so the conversion of the file's text throws and
  // readResourceData does not turn that into a result code.
  EXPECT_THROW(g.readResourceData(rc), KvtConversionException);
  KVTFactory::deleteConverter(toLatin1);
}

// Files written by hand: without the mark in either order, or with a character beyond
// UCS-2 as a surrogate pair. A change of one value rewrites the file in its own form,
// and every other line as it stood, the pair included.
TEST_F(ResourceGroupTest, HandWrittenFilesKeepTheirOtherLinesThroughARewrite) {
  using kvt::test::ucs2Units;
  struct Case {
    const char* what;
    std::string stored;
    std::string saved;
  } cases[] = {
      {"big-endian without the mark", ucs2Units(u"B: \u0141\nA: 1\n", true),
       ucs2Units(u"B: \u0141\nA: 2\n", true)},
      {"little-endian without the mark", ucs2Units(u"B: \u0141\nA: 1\n", false),
       ucs2Units(u"B: \u0141\nA: 2\n", false)},
      {"little-endian with the mark", "\xFF\xFE" + ucs2Units(u"B: \u0141\r\nA: 1\r\n", false),
       "\xFF\xFE" + ucs2Units(u"B: \u0141\r\nA: 2\r\n", false)},
      {"a character beyond UCS-2", "\xFE\xFF" + ucs2Units(u"B: \U0001F600 x\nA: 1\n", true),
       "\xFE\xFF" + ucs2Units(u"B: \U0001F600 x\nA: 2\n", true)},
  };
  // CP1252 has neither U+0141 nor the character beyond UCS-2, so line B could not survive a trip
  // through the job's code page. It comes out right only if the rewrite takes that line from the
  // stored form.
  Converter* fromUcs2 = getUCS2ToTargetConverter("CP1252");
  Converter* toUcs2 = getTargetToUCS2Converter("CP1252");
  KvtUcs2FileConverters files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(fs::path(kUser).parent_path());
    writeBytes(kUser, c.stored);
    // Built anew in each round and destroyed at its end, so nothing is held when the next round
    // stores its file.
    ResourceGroup g("TL5250", kControl, "", "", kUser, "alice", nullptr, files.reader(toUcs2, fromUcs2),
                    files.writer(toUcs2, fromUcs2));
    g.setUpdateLayer(PrefLayer::kUser);
    int rc = 0;
    ASSERT_EQ(g.readResourceData(rc), 0) << rc;
    // Finding this value shows that the byte order was recognised and that the line before it did
    // not disturb the parsing.
    EXPECT_EQ(str(g.getUserResourceValue("A")), "1");
    g.setUserResourceValue("A", "2");
    ASSERT_EQ(g.updateXServerFiles(rc), 0) << rc;
    EXPECT_EQ(readBytes(kUser), c.saved);
  }
  KVTFactory::deleteConverter(fromUcs2);
  KVTFactory::deleteConverter(toUcs2);
}

// A file edited by hand (comments, blank lines, its own spacing, a name set twice,
// CR LF): a change rewrites only its statement, in its place; a new statement goes
// after the last one of its family; a removed one takes its line along.
TEST_F(ResourceGroupTest, AChangeRewritesOnlyItsStatementInItsPlace) {
  // Each line differs in form from the "name: value" a rewrite produces or is no statement at all,
  // apart from the Colour and Port lines. A line rewritten without need would therefore mostly
  // show.
  const std::string stored =
      "! my 5250 settings\r\n"
      "\r\n"
      "TL5250*Font :   courier   \r\n"
      "  TL5250*Beep:off\r\n"
      "Other*Colour: red\r\n"
      "TL5250*Port: 1\r\n"
      "TL5250*Port: 23\r\n"
      "! the end\r\n";
  // Beep loses its two leading blanks only in the row that changes it. Port's two lines give way
  // to a single one with 24. Other*Size goes below Other*Colour, the end of its family, and Plain,
  // with no family, goes below the last statement but above the closing comment.
  struct Case {
    const char* what;
    const char* name;
    const char* value;
    std::string saved;
  } cases[] = {
      {"a changed value", "TL5250*Beep", "on",
       "! my 5250 settings\r\n\r\nTL5250*Font :   courier   \r\nTL5250*Beep: on\r\nOther*Colour: red\r\n"
       "TL5250*Port: 1\r\nTL5250*Port: 23\r\n! the end\r\n"},
      {"the value of a name set twice", "TL5250*Port", "24",
       "! my 5250 settings\r\n\r\nTL5250*Font :   courier   \r\n  TL5250*Beep:off\r\nOther*Colour: red\r\n"
       "TL5250*Port: 24\r\n! the end\r\n"},
      {"a new statement of a family", "Other*Size", "2",
       "! my 5250 settings\r\n\r\nTL5250*Font :   courier   \r\n  TL5250*Beep:off\r\nOther*Colour: red\r\n"
       "Other*Size: 2\r\nTL5250*Port: 1\r\nTL5250*Port: 23\r\n! the end\r\n"},
      {"a new statement of no family held", "Plain", "x",
       "! my 5250 settings\r\n\r\nTL5250*Font :   courier   \r\n  TL5250*Beep:off\r\nOther*Colour: red\r\n"
       "TL5250*Port: 1\r\nTL5250*Port: 23\r\nPlain: x\r\n! the end\r\n"},
      {"a removed value", "TL5250*Font", "",
       "! my 5250 settings\r\n\r\n  TL5250*Beep:off\r\nOther*Colour: red\r\nTL5250*Port: 1\r\n"
       "TL5250*Port: 23\r\n! the end\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is stored afresh for each case, so each result shows one change and not the sum of
    // those before.
    put(kUser, stored);
    std::unique_ptr<ResourceGroup> g(make("", "", kUser, PrefLayer::kUser));
    int rc = 0;
    ASSERT_EQ(g->readResourceData(rc), 0) << rc;
    g->setUserResourceValue(c.name, c.value);
    ASSERT_EQ(g->updateXServerFiles(rc), 0) << rc;
    EXPECT_EQ(readBytes(kUser), ucs2(c.saved));
  }
  // A file of comments only takes a new statement below them, in LF when it has no
  // line end of its own.
  put(kUser, "! nothing yet");
  std::unique_ptr<ResourceGroup> g(make("", "", kUser, PrefLayer::kUser));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0) << rc;
  // The comment has no line end, so the rewrite has to add one first. Otherwise the two would join
  // into "! nothing yetTL5250*Font: mine", which reads as a different name.
  g->setUserResourceValue("TL5250*Font", "mine");
  ASSERT_EQ(g->updateXServerFiles(rc), 0) << rc;
  EXPECT_EQ(readBytes(kUser), ucs2("! nothing yet\nTL5250*Font: mine\n"));
}

// Two processes: while one is saving the user file, the other's save fails with the
// access code once its wait for the settings lock is over, and its view reads the file
// as it was, whole; once the first has committed, the second reads its value.
TEST_F(ResourceGroupTest, TwoProcessesContendingForOneFile) {
  put(kUser, "A: 1\n");
  // One pipe for each direction, with index 0 for reading and 1 for writing. The bytes put the
  // steps in order: the child sends 'r' once it holds the file, waits for a byte, then sends 'c'
  // after its commit; 'x' reports a failure.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ResourceGroup g("TL5250", kControl, "", "", kUser, "alice", nullptr, in_, out_);
    g.setUpdateLayer(PrefLayer::kUser);
    int rc = 0;
    int ok = g.readResourceData(rc) == 0;
    // The child reports through bytes and its exit status, because a failed expectation recorded
    // in this process would not reach the parent's test run.
    char b = ok ? 'r' : 'x';
    (void)!write(toParent[1], &b, 1);
    (void)!read(toChild[0], &b, 1);
    g.setUserResourceValue("A", "from the child");
    ok = ok && g.updateXServerFiles(rc) == 0;
    b = ok ? 'c' : 'x';
    (void)!write(toParent[1], &b, 1);
    // Leaves without unwinding, so the child runs neither TearDown nor the destructor of the
    // temporary folder that the parent is still using.
    _exit(ok ? 0 : 1);
  }
  char b = 0;
  // Blocks until the child has read the file for update, so the lock is held when the parent tries
  // its own save.
  ASSERT_EQ(read(toParent[0], &b, 1), 1);
  ASSERT_EQ(b, 'r');
  {
    const KvtSettingsLock::WaitPolicy waits = KvtSettingsLock::waitPolicy();
    // Changed only for the save that is expected to be refused, and put back straight after it.
    KvtSettingsLock::waitPolicy() = {1, 0};
    std::unique_ptr<ResourceGroup> save(make("", "", kUser, PrefLayer::kUser));
    int rc = 0;
    // A save's open makes its replacement, so its failure is the write's (32).
    EXPECT_EQ(save->readResourceData(rc), 32);
    EXPECT_EQ(rc, kFileErrSettingsBusy);
    KvtSettingsLock::waitPolicy() = waits;
    // A view takes no lock, so it can read while the child holds the file, and it sees the old
    // value because the child has not yet committed.
    std::unique_ptr<ResourceGroup> view(make("", "", kUser));
    ASSERT_EQ(view->readResourceData(rc), 0) << rc;
    EXPECT_EQ(str(view->getUserResourceValue("A")), "1");
  }
  b = 'g';
  // Lets the child go on to its rewrite. The child never looks at the byte's value, only waits for
  // its arrival.
  ASSERT_EQ(write(toChild[1], &b, 1), 1);
  ASSERT_EQ(read(toParent[0], &b, 1), 1);
  EXPECT_EQ(b, 'c');
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit status means something only after a normal exit, so that is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A new group, because values are taken from the file when it is read and the earlier view keeps
  // what it saw.
  std::unique_ptr<ResourceGroup> g(make("", "", kUser));
  int rc = 0;
  ASSERT_EQ(g->readResourceData(rc), 0);
  EXPECT_EQ(str(g->getUserResourceValue("A")), "from the child");
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
