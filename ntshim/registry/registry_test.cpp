/*
 * Exercises the registry calls from the outside: values set through them are read back, and the
 * file's text, mode and neighbours are checked directly. Most tests share a fixture that points
 * KVT_REGISTRY at a file in a temporary folder; the RegistryDocument tests parse and serialise
 * strings with no file at all. Where one process cannot show the behaviour, others are started:
 * writers that race, writers killed during a rewrite, and holders of the lock file. The last
 * fixture also runs kvtreg against the same file, so that the command and the calls are held to
 * the same locking rules.
 */
#include "ntshim/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry_file.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_lock_holder.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

namespace fs = std::filesystem;
using kvt::test::KillAt;

// Gives each test a registry path in a fresh folder. The file itself does not exist until a test
// writes it, and some tests depend on that.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/kvt_registry.ini";
    ::setenv("KVT_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KVT_REGISTRY");
  }
  // Writes past the registry's own lock and replacement, as an editor would. The stream is a
  // temporary, closed at the end of the statement, so the text is in the file before the next
  // registry call.
  void writeFile(const std::string& text) { std::ofstream(path_) << text; }
  // The raw text, for checks on what was written and not on what was parsed. A file that cannot be
  // opened gives an empty string.
  std::string readFile() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Must stay above dir_, whose initialiser calls path() on it.
  kvt::test::TempDir temp_{"kvt_registry_test_"};
  std::string dir_ = temp_.path();
  std::string path_;
};

TEST_F(RegistryTest, PathComesFromEnvironment) { EXPECT_EQ(registryPath(), path_); }

TEST_F(RegistryTest, MissingFileReadsAsEmpty) {
  std::string s;
  std::uint32_t d = 0;
  EXPECT_EQ(regQueryString(kProductKey, "Location", s), kRegNotFound);
  EXPECT_EQ(regQueryDword(kProductKey, "InstallLcid", d), kRegNotFound);
  EXPECT_EQ(regDeleteValue(kProductKey, "Location"), kRegNotFound);
  // Neither the queries nor the delete that found nothing may create the file.
  EXPECT_FALSE(fs::exists(path_));
}

// Readers keep a parsed copy; every way the file can change must still be seen.
TEST_F(RegistryTest, ReadersSeeEveryChangeOfTheFile) {
  std::string s;
  writeFile("[" + std::string(kProductKey) + "]\n\"Location\"=string:\"/a\"\n");
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/a");
  // Edited in place, as by hand (same file, other length).
  writeFile("[" + std::string(kProductKey) + "]\n\"Location\"=string:\"/bb\"\n");
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/bb");
  // Replaced by another process's writer.
  pid_t pid = ::fork();
  // The child leaves through _exit so that it does not carry on with the rest of the test as a
  // second copy of the parent. Its exit code is the only thing it reports.
  if (pid == 0) _exit(regSetString(kProductKey, "Location", "/cc") == kRegOk ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/cc");
  // Removed, and another file named instead.
  fs::remove(path_);
  // The copy parsed a moment ago must not answer for a file that is gone.
  EXPECT_EQ(regQueryString(kProductKey, "Location", s), kRegNotFound);
  std::string other = dir_ + "/other.ini";
  std::ofstream(other) << "[" << kProductKey << "]\n\"Location\"=string:\"/dd\"\n";
  ::setenv("KVT_REGISTRY", other.c_str(), 1);
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/dd");
}

// A process that lives one request holds its first copy: later changes of the file by
// others are not looked for, its own writes are seen, and another file named is read.
TEST_F(RegistryTest, AHeldCopyServesTheProcessButSeesItsOwnWrites) {
  std::string s;
  writeFile("[" + std::string(kProductKey) + "]\n\"Location\"=string:\"/a\"\n");
  // From here on a query is answered from the first copy read, without a look at the file.
  holdRegistryReadCopy();
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/a");
  writeFile("[" + std::string(kProductKey) + "]\n\"Location\"=string:\"/bb\"\n");
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  // The file already says "/bb"; the held copy still answers.
  EXPECT_EQ(s, "/a");
  // A write starts from the file on disk and not from the held copy. Otherwise it would put the
  // old "/a" back over the "/bb" written by someone else.
  ASSERT_EQ(regSetString(kProductKey, "Other", "x"), kRegOk);
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/bb");  // the write read the file as it stood
  ASSERT_EQ(regQueryString(kProductKey, "Other", s), kRegOk);
  EXPECT_EQ(s, "x");
  std::string other = dir_ + "/other.ini";
  std::ofstream(other) << "[" << kProductKey << "]\n\"Location\"=string:\"/dd\"\n";
  ::setenv("KVT_REGISTRY", other.c_str(), 1);
  // The held copy belongs to one path, so a changed KVT_REGISTRY leads to a new read even while
  // holding.
  ASSERT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/dd");
}

TEST_F(RegistryTest, StringsRoundTripWithEveryAwkwardCharacter) {
  // Each entry could break the quoted form in its own way: a backslash just before the closing
  // quote, quotes and line ends inside the text, control characters, bytes beyond ASCII, text that
  // looks like the format itself, and spaces that trimming would lose.
  const std::vector<std::string> values = {
      "", "/opt/kvt/tessel", "C:\\tessel\\", "say \"hi\"", "two\nlines\r\n", "tab\there",
      "\x01\x1f\x7f", "Grüße 日本", "=string:\"x\"", " leading and trailing "};
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(regSetString(kProductKey, "v" + std::to_string(i), values[i]), kRegOk);
  }
  ASSERT_EQ(regSetString(kProductKey, "odd \"name\"\n", "x"), kRegOk);
  // Read back only after all are stored, so that a badly escaped value which damages its
  // neighbours in the file is caught too.
  for (size_t i = 0; i < values.size(); ++i) {
    std::string got;
    ASSERT_EQ(regQueryString(kProductKey, "v" + std::to_string(i), got), kRegOk);
    EXPECT_EQ(got, values[i]) << i;
  }
  std::string got;
  EXPECT_EQ(regQueryString(kProductKey, "odd \"name\"\n", got), kRegOk);
  EXPECT_EQ(got, "x");
}

TEST_F(RegistryTest, DwordsRoundTripAndTypesAreKeptApart) {
  // The smallest and the largest 32-bit values, with an ordinary one between them.
  for (std::uint32_t v : {0u, 1033u, 0xFFFFFFFFu}) {
    ASSERT_EQ(regSetDword(kTlldKey, "nextUID", v), kRegOk);
    // Starts at 1, which is none of the tested values, so a query that reports success without
    // storing a result fails the comparison, even for 0.
    std::uint32_t got = 1;
    ASSERT_EQ(regQueryDword(kTlldKey, "nextUID", got), kRegOk);
    EXPECT_EQ(got, v);
  }
  std::string s;
  // The value exists, so the answer is a wrong type and not kRegNotFound.
  EXPECT_EQ(regQueryString(kTlldKey, "nextUID", s), kRegBadType);
  ASSERT_EQ(regSetString(kTlldKey, "nextUID", "text"), kRegOk);  // a set changes the type
  std::uint32_t d;
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegBadType);
}

TEST_F(RegistryTest, KeysAndNamesMatchWithoutRegardToCase) {
  ASSERT_EQ(regSetString("SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion", "Location",
                         "/a"),
            kRegOk);
  std::string got;
  // The second spelling has leading, doubled and trailing backslashes, which normalising removes
  // before keys are compared.
  for (const char* key : {"software\\corvel\\CORVEL TESSEL MANAGER\\currentversion",
                          "\\SOFTWARE\\Corvel\\\\Corvel Tessel Manager\\CurrentVersion\\"}) {
    got.clear();
    EXPECT_EQ(regQueryString(key, "LOCATION", got), kRegOk) << key;
    EXPECT_EQ(got, "/a");
  }
  // Writing through another spelling replaces the one value, it does not add a second.
  ASSERT_EQ(regSetString("software\\corvel\\corvel tessel manager\\currentversion", "location",
                         "/b"),
            kRegOk);
  EXPECT_EQ(regQueryString(kProductKey, "Location", got), kRegOk);
  EXPECT_EQ(got, "/b");
  std::string text = readFile();
  // One "[" means one section header: the other spelling did not create a second section.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1) << text;
  // The name keeps the spelling it was first stored with, although the second write said
  // "location".
  EXPECT_NE(text.find("\"Location\"=string:\"/b\""), std::string::npos) << text;
}

TEST_F(RegistryTest, SubkeysAreSeparateKeys) {
  ASSERT_EQ(regSetDword(kTlldKey, "nextUID", 5), kRegOk);
  std::uint32_t d;
  // The tlld key lies directly below the product key, yet a value in it is not visible through its
  // parent.
  EXPECT_EQ(regQueryDword(kProductKey, "nextUID", d), kRegNotFound);
}

TEST_F(RegistryTest, BufferQueries) {
  ASSERT_EQ(regSetString(kProductKey, "Location", "/opt/kvt"), kRegOk);  // 8 chars + NUL
  char buf[16];
  // A known filler, so that a buffer written to despite an error can be recognised.
  std::fill(std::begin(buf), std::end(buf), 'Z');

  // Room for the 8 characters but not for the terminating NUL. Nothing is copied, and size comes
  // back as the 9 bytes needed.
  unsigned long size = 8;
  EXPECT_EQ(regQueryString(kProductKey, "Location", buf, &size), kRegMoreData);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(buf[0], 'Z');  // untouched

  // A null buffer asks only for the length, so the result is kRegOk and not kRegMoreData, even
  // with a size of 0.
  size = 0;
  EXPECT_EQ(regQueryString(kProductKey, "Location", nullptr, &size), kRegOk);
  EXPECT_EQ(size, 9u);

  size = 9;
  EXPECT_EQ(regQueryString(kProductKey, "Location", buf, &size), kRegOk);
  EXPECT_STREQ(buf, "/opt/kvt");
  EXPECT_EQ(size, 9u);

  // The size pointer is required; without it the call could not know how much the buffer holds.
  EXPECT_EQ(regQueryString(kProductKey, "Location", buf, nullptr), kRegInvalidParameter);
  size = sizeof buf;
  EXPECT_EQ(regQueryString(kProductKey, "Missing", buf, &size), kRegNotFound);
}

TEST_F(RegistryTest, UntypedQueriesAndSets) {
  ASSERT_EQ(regSetString(kProductKey, "Location", "/opt"), kRegOk);
  // Four different bytes, so that a wrong byte order or a partial copy changes the result.
  ASSERT_EQ(regSetDword(kTlldKey, "nextUID", 0x01020304), kRegOk);

  unsigned char buf[16] = {};
  unsigned long size = sizeof buf, type = 0;
  ASSERT_EQ(regQueryValue(kProductKey, "Location", buf, &size, &type), kRegOk);
  EXPECT_EQ(type, kRegTypeString);
  // Four characters and the NUL: the size of a string counts its terminator.
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "/opt");

  size = sizeof buf;
  ASSERT_EQ(regQueryValue(kTlldKey, "nextUID", buf, &size, &type), kRegOk);
  EXPECT_EQ(type, kRegTypeDword);
  ASSERT_EQ(size, 4u);
  std::uint32_t d;
  // Copied and not cast, as a char buffer need not be aligned for a 32-bit read. The DWORD arrives
  // in the machine's own byte order.
  std::memcpy(&d, buf, 4);
  EXPECT_EQ(d, 0x01020304u);

  // One byte too few for a DWORD: the same answer as for a short string buffer, with the needed
  // size returned. The type pointer may be null.
  size = 3;
  EXPECT_EQ(regQueryValue(kTlldKey, "nextUID", buf, &size, nullptr), kRegMoreData);
  EXPECT_EQ(size, 4u);
  size = 0;
  EXPECT_EQ(regQueryValue(kProductKey, "Location", nullptr, &size, nullptr), kRegOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(regQueryValue(kProductKey, "Location", buf, nullptr, nullptr), kRegInvalidParameter);
  EXPECT_EQ(regQueryValue(kProductKey, "Missing", buf, &size, &type), kRegNotFound);

  std::uint32_t next = 7;
  ASSERT_EQ(regSetValue(kTlldKey, "nextUID", kRegTypeDword,
                        reinterpret_cast<const unsigned char*>(&next), 4),
            kRegOk);
  ASSERT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegOk);
  EXPECT_EQ(d, 7u);
  // The array is 8 bytes long with its final NUL, and all 8 are passed below. The stored string
  // ends at the first NUL, so "def" is dropped.
  const char text[] = "abc\0def";
  ASSERT_EQ(regSetValue(kProductKey, "T", kRegTypeString,
                        reinterpret_cast<const unsigned char*>(text), sizeof text),
            kRegOk);
  std::string s;
  ASSERT_EQ(regQueryString(kProductKey, "T", s), kRegOk);
  EXPECT_EQ(s, "abc");
  // A DWORD must come with exactly 4 bytes; a length of 2 is refused and not padded.
  EXPECT_EQ(regSetValue(kTlldKey, "nextUID", kRegTypeDword,
                        reinterpret_cast<const unsigned char*>(&next), 2),
            kRegInvalidParameter);
  // Only strings and DWORDs can be stored, so another type number is refused even with a plausible
  // length.
  EXPECT_EQ(regSetValue(kTlldKey, "nextUID", 3 /* REG_BINARY */,
                        reinterpret_cast<const unsigned char*>(&next), 4),
            kRegInvalidParameter);
}

TEST_F(RegistryTest, ComputerNameFallsBackToHostName) {
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less than the array, whose zeroed last byte then ends the name even if gethostname
  // cuts it short without a terminator.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string got;
  // Nothing has been stored yet, so this answer can only come from the host name. Once a value is
  // stored, as below, it takes precedence.
  EXPECT_EQ(regQueryString(kComputerNameKey, "ComputerName", got), kRegOk);
  EXPECT_EQ(got, host);
  ASSERT_EQ(regSetString(kComputerNameKey, "ComputerName", "TESSEL1"), kRegOk);
  EXPECT_EQ(regQueryString(kComputerNameKey, "ComputerName", got), kRegOk);
  EXPECT_EQ(got, "TESSEL1");
}

TEST_F(RegistryTest, DeleteRemovesOnlyThatValue) {
  ASSERT_EQ(regSetString(kProductKey, "A", "1"), kRegOk);
  ASSERT_EQ(regSetString(kProductKey, "B", "2"), kRegOk);
  // Deleting matches names without regard to case, as queries do: "a" removes "A".
  EXPECT_EQ(regDeleteValue(kProductKey, "a"), kRegOk);
  std::string got;
  EXPECT_EQ(regQueryString(kProductKey, "A", got), kRegNotFound);
  EXPECT_EQ(regQueryString(kProductKey, "B", got), kRegOk);
  EXPECT_EQ(regDeleteValue(kProductKey, "A"), kRegNotFound);
}

TEST_F(RegistryTest, SetIfAbsentKeepsExistingValues) {
  ASSERT_EQ(regSetString(kProductKey, "Location", "/mine"), kRegOk);
  // Success means that a value is there afterwards, not that this call wrote it. Seeding depends
  // on this: an existing value must not stop it.
  EXPECT_EQ(regSetStringIfAbsent(kProductKey, "location", "/seed"), kRegOk);
  EXPECT_EQ(regSetDwordIfAbsent(kProductKey, "Location", 7), kRegOk);  // other type: kept too
  EXPECT_EQ(regSetDwordIfAbsent(kProductKey, "InstallLcid", 1033), kRegOk);
  std::string s;
  std::uint32_t d = 0;
  EXPECT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/mine");
  EXPECT_EQ(regQueryDword(kProductKey, "InstallLcid", d), kRegOk);
  EXPECT_EQ(d, 1033u);
}

TEST_F(RegistryTest, UnusableKeysAreRefused) {
  // The first two are empty once normalised, "]" would end the section line early, and a line feed
  // would split it in two.
  for (const char* key : {"", "\\\\", "A]B", "A\nB"}) {
    EXPECT_EQ(regSetString(key, "x", "y"), kRegInvalidParameter) << key;
  }
  // The key is checked before anything is written, so a refused set leaves no file behind.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RegistryTest, MalformedLinesAreSkippedAndKept) {
  // Damage of several kinds among good lines: plain garbage, a string with no closing quote, a
  // number above 4294967295, an unknown type and a lone "[". The last section ends its lines with
  // CR LF, which must not become part of the path or the number.
  writeFile(
      "; written by hand\n"
      "[SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion]\n"
      "\"Location\"=string:\"/opt/kvt\"\n"
      "this line is garbage\n"
      "\"Broken\"=string:\"no end\n"
      "\"Huge\"=dword:99999999999\n"
      "\"Unknown\"=binary:00ff\n"
      "\"InstallLcid\"=dword:0x409\n"
      "[\n"
      "[SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion\\tlld]\r\n"
      "\"nextUID\"=dword:12\r\n");
  std::string s;
  std::uint32_t d = 0;
  EXPECT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
  EXPECT_EQ(s, "/opt/kvt");
  EXPECT_EQ(regQueryDword(kProductKey, "InstallLcid", d), kRegOk);
  // Hexadecimal is accepted when reading; the lone "[" after this value must not stop the next
  // header from being recognised.
  EXPECT_EQ(d, 0x409u);
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegOk);
  EXPECT_EQ(d, 12u);
  // A line that cannot be parsed is no value at all, so the answer is kRegNotFound and not
  // kRegBadType.
  for (const char* bad : {"Broken", "Huge", "Unknown"}) {
    EXPECT_EQ(regQueryString(kProductKey, bad, s), kRegNotFound) << bad;
  }

  // A write keeps every value and every line it does not understand.
  ASSERT_EQ(regSetString(kProductKey, "InstallType", "FULL SERVER"), kRegOk);
  std::string text = readFile();
  for (const char* kept : {"; written by hand", "this line is garbage", "\"Unknown\"=binary:00ff"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  // The values are queried again because the rewrite has replaced the file they were first read
  // from.
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegOk);
  EXPECT_EQ(d, 12u);
  EXPECT_EQ(regQueryString(kProductKey, "Location", s), kRegOk);
}

// The text a document writes: kept lines as they were read (less their CRs), the key
// path normalised, names and strings quoted with their escapes, numbers in decimal.
TEST(RegistryDocumentTest, WritesEachKindOfLineExactly) {
  const std::string text =
      "; head\r\n\n[SOFTWARE\\\\A\\\\]\n\"V\"=string:\"q\\\"b\\\\\\t\\x01\"\n"
      "\"D\"=dword:42\n junk line\n[b]\n\"v\"=string:\"second\"\n";
  EXPECT_EQ(RegistryDocument::parse(text).serialise(),
            "; head\n\n[SOFTWARE\\A]\n\"V\"=string:\"q\\\"b\\\\\\t\\x01\"\n\"D\"=dword:42\n"
            " junk line\n[b]\n\"v\"=string:\"second\"\n");
}

// What a rewrite writes, read and written again, is the same text: no line drifts a
// little further on each write.
TEST(RegistryDocumentTest, ARewriteSettlesAtOnce) {
  // Several CRs in a row are the hard case. If parsing removed just one each time, three would
  // become two, then one, and the file would change on every write.
  for (const char* text : {"kept line with stray CRs\r\r\r\n",
                           "[SOFTWARE\\A]\r\r\n\"V\"=string:\"x\"\r\r\r\n",
                           "[SOFTWARE\\A]\n\"L\r\r\n\r\r\"=string:\"y\"\r\n",
                           "; comment\r\n\r\r\n[B]\r\n"}) {
    // The first pass may change the text, so it is not compared with the input. Only a second pass
    // must change nothing.
    std::string once = RegistryDocument::parse(text).serialise();
    EXPECT_EQ(RegistryDocument::parse(once).serialise(), once) << text;
  }
}

TEST_F(RegistryTest, ReplacedFileKeepsItsModeAndLeavesNoTemporaryFiles) {
  ASSERT_EQ(regSetString(kProductKey, "A", "1"), kRegOk);
  // A write puts a new file in place of the old one, so the mode set here survives only if the
  // writer carries it over.
  fs::permissions(path_, fs::perms(0640));
  ASSERT_EQ(regSetString(kProductKey, "B", "2"), kRegOk);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms(0640));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
  // The lock file is expected to stay beside the registry; any further name would be a leftover of
  // the rewrite.
  EXPECT_EQ(names, (std::set<std::string>{"kvt_registry.ini", "kvt_registry.ini.lock"}));
}

// A writer stopped at any point of its rewrite leaves the file whole with every value
// stored before it; the next writer leaves no pending file behind, in either form.
TEST_F(RegistryTest, KilledWriterLosesNothingStoredAndLeavesNothingBehind) {
  const std::string big(256 * 1024, 'v');  // a file large enough to be torn mid-write
  ASSERT_EQ(regSetString(kProductKey, "Big", big), kRegOk);
  int n = 0;
  // Six rounds: each of the two forms of pending file with a kill at each of the three points.
  for (bool unnamed : {true, false}) {
    allowUnnamedPendingFiles(unnamed);
    for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace}) {
      SCOPED_TRACE(std::string(kvt::test::killAtName(at)) + (unnamed ? ", unnamed" : ", named"));
      // A new value for each round, stored before the kill. Later rounds check all earlier ones
      // too, so after the fourth kill done1 to done4 must still be there.
      const std::string done = "done" + std::to_string(++n);
      ASSERT_EQ(regSetDword(kProductKey, done, 1), kRegOk);
      const int status = kvt::test::runKilledWriter(
          [] { (void)regSetString(kProductKey, "Lost", "never stored"); },  // killed before it returns
          at,
          fs::file_size(path_) / 2);
      // Without this check a writer that ended in some other way would make the round pass without
      // testing anything.
      ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
      std::string s;
      EXPECT_EQ(regQueryString(kProductKey, "Big", s), kRegOk);
      EXPECT_EQ(s, big);
      EXPECT_EQ(regQueryString(kProductKey, "Lost", s), kRegNotFound);
      for (int i = 1; i <= n; ++i) {
        std::uint32_t d = 0;
        EXPECT_EQ(regQueryDword(kProductKey, "done" + std::to_string(i), d), kRegOk) << i;
      }
    }
    // A killed writer cannot clean up after itself, so the folder is checked only after this
    // ordinary write has had its chance to do so.
    ASSERT_EQ(regSetString(kProductKey, "Next", "writer"), kRegOk);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"kvt_registry.ini", "kvt_registry.ini.lock"}));
  }
  // The setting belongs to the process and not to the fixture, so it is put back for the tests
  // that follow.
  allowUnnamedPendingFiles(true);
}

// What writers of earlier releases left behind goes with the next write; other files
// stay.
TEST_F(RegistryTest, TemporariesOfEarlierWritersAreRemoved) {
  // A leftover is the registry's file name, ".tmp" and exactly six letters or digits. The names to
  // be kept each miss by one detail: no suffix, seven characters, a hyphen, or another file's
  // name.
  const std::vector<std::string> left = {"kvt_registry.ini.tmpAb3xYZ",
                                         "kvt_registry.ini.tmp000000"};
  const std::vector<std::string> kept = {"kvt_registry.ini.tmp", "kvt_registry.ini.tmpAb3xYZ7",
                                         "kvt_registry.ini.tmpAb-xYZ", "other.ini.tmpAb3xYZ"};
  for (const auto& n : left) std::ofstream(dir_ + "/" + n) << "[x]\n";
  for (const auto& n : kept) std::ofstream(dir_ + "/" + n) << "[x]\n";
  ASSERT_EQ(regSetString(kProductKey, "A", "1"), kRegOk);
  for (const auto& n : left) EXPECT_FALSE(fs::exists(dir_ + "/" + n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir_ + "/" + n)) << n;
}

TEST_F(RegistryTest, WriteIntoMissingFolderFails) {
  std::string missing = dir_ + "/no/such/registry.ini";
  ::setenv("KVT_REGISTRY", missing.c_str(), 1);
  // The writer does not create folders; a missing one is reported like a file it may not write.
  EXPECT_EQ(regSetString(kProductKey, "A", "1"), kRegAccessDenied);
  std::uint32_t before = 0;
  EXPECT_EQ(regIncrementDword(kTlldKey, "nextUID", 1, before), kRegAccessDenied);
}

TEST_F(RegistryTest, IncrementStartsAtInitialAndRefusesStrings) {
  std::uint32_t before = 0;
  // With no counter stored, the initial value itself is handed out and the one after it is stored.
  // So 1000 is returned and 1001 stored, then 1001 is returned and 1002 stored.
  ASSERT_EQ(regIncrementDword(kTlldKey, "nextUID", 1000, before), kRegOk);
  EXPECT_EQ(before, 1000u);
  ASSERT_EQ(regIncrementDword(kTlldKey, "nextUID", 1000, before), kRegOk);
  EXPECT_EQ(before, 1001u);
  std::uint32_t now = 0;
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", now), kRegOk);
  EXPECT_EQ(now, 1002u);
  ASSERT_EQ(regSetString(kProductKey, "S", "x"), kRegOk);
  // A string under that name is neither counted up nor replaced by a number.
  EXPECT_EQ(regIncrementDword(kProductKey, "S", 0, before), kRegBadType);
}

// Forked writers race on one counter; every value must be handed out exactly once.
TEST_F(RegistryTest, ConcurrentIncrementsNeverRepeatAValue) {
  constexpr int kChildren = 6;
  constexpr int kEach = 25;
  std::vector<std::pair<pid_t, int>> children;
  for (int c = 0; c < kChildren; ++c) {
    // One pipe for each child, to carry back the numbers it was given. They come to 25 times 4
    // bytes, which a pipe holds without a reader, so no child blocks while the parent is busy with
    // its own queries.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < kEach; ++i) {
        std::uint32_t before = 0;
        // Other writers at the same time must not disturb the counter.
        if (regSetString(kProductKey, "child" + std::to_string(c), std::to_string(i)) != kRegOk ||
            regIncrementDword(kTlldKey, "nextUID", 1, before) != kRegOk) {
          ::_exit(1);
        }
        if (::write(fds[1], &before, sizeof before) != sizeof before) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end, so that reading the pipe ends when the
    // child exits. Left open, it would make the read loop below wait forever.
    children.emplace_back(pid, fds[0]);
  }
  // Meanwhile a reader (no lock) must always see a whole file: once the counter exists
  // it never disappears, and it never goes backwards.
  std::uint32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    std::uint32_t now = 0;
    long rc = regQueryDword(kTlldKey, "nextUID", now);
    // Zero means that the counter has not been seen yet. The first increment hands out 1 and
    // stores 2, so a stored counter is never 0 here.
    if (last == 0) {
      ASSERT_TRUE(rc == kRegOk || rc == kRegNotFound) << rc;
    } else {
      ASSERT_EQ(rc, kRegOk);
      ASSERT_GE(now, last);
    }
    if (rc == kRegOk) last = now;
  }
  std::vector<std::uint32_t> seen;
  // Each pipe is read to its end before its child is waited for.
  for (auto [pid, fd] : children) {
    std::uint32_t v;
    while (::read(fd, &v, sizeof v) == sizeof v) seen.push_back(v);
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kChildren * kEach));
  std::sort(seen.begin(), seen.end());
  // Sorted, 150 numbers must be exactly 1 to 150; one repeated or skipped value puts the rest out
  // of step.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
  std::uint32_t now = 0;
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", now), kRegOk);
  EXPECT_EQ(now, static_cast<std::uint32_t>(kChildren * kEach + 1));
  for (int c = 0; c < kChildren; ++c) {
    std::string s;
    EXPECT_EQ(regQueryString(kProductKey, "child" + std::to_string(c), s), kRegOk);
    // Each child's last text is "24". An older text or a missing value would mean that one
    // writer's rewrite had undone another's.
    EXPECT_EQ(s, std::to_string(kEach - 1));
  }
}

// A change whose open, read, write, sync or rename fails is reported as failed, and the
// file keeps every value it had.
TEST_F(RegistryTest, AFailedCallChangesNothingAndSaysSo) {
  ASSERT_EQ(regSetString(kProductKey, "Location", "/opt/tessel"), kRegOk);
  const std::string before = readFile();
  // The path with symbolic links resolved, which is the form given to the failing call.
  const std::string folder = fs::canonical(dir_).string();
  const std::string file = folder + "/kvt_registry.ini";
  const struct {
    kvt::test::Call call;
    int error;
    bool onFile;  // the registry file's own name, else everything in its folder
  } cases[] = {{kvt::test::Call::kOpen, EMFILE, true}, {kvt::test::Call::kRead, EIO, true},
               {kvt::test::Call::kWrite, ENOSPC, false}, {kvt::test::Call::kSync, EIO, false},
               {kvt::test::Call::kRename, EIO, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kvt::test::callName(c.call)) + " " + std::strerror(c.error));
    {
      // The fault lasts only for this block, so the checks after it read the file through working
      // calls.
      kvt::test::FailingCall failing(c.call, c.onFile ? file : folder, c.error);
      EXPECT_NE(regSetString(kProductKey, "Other", "x"), kRegOk);
      EXPECT_NE(regDeleteValue(kProductKey, "Location"), kRegOk);
      // Shows that the planned fault was really met; the two calls could otherwise have failed for
      // some other reason.
      EXPECT_GT(failing.failed(), 0);
    }
    EXPECT_EQ(readFile(), before);
    std::string location;
    EXPECT_EQ(regQueryString(kProductKey, "Location", location), kRegOk);
    EXPECT_EQ(location, "/opt/tessel");
  }
}

}  // namespace
}  // namespace ntshim

namespace ntshim {
namespace {

// The registry's writers' lock is a file only root (the account that writes the
// registry) can open: no other account can even open it, so none can hold up kvtreg,
// tlld or scripts/run. Each holder of the table tries to open and hold it while root's
// kvtreg writes; kvtreg completes, or fails naming the lock, and never hangs.
class RegistryLockTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // every account may look in, as at etc/
  }
  // Built from path_ in the same way as the registry's writers name their lock, so the tests can
  // inspect it and change its mode.
  std::string lock() const { return path_ + ".lock"; }
  // kvtreg, built beside this test: its exit status and all it said.
  struct Run {
    // Stays -1 when the command cannot be started, and is -1 as well when it does not exit
    // normally.
    int status = -1;
    std::string said;
  };
  Run kvtreg(const std::string& args) {
    const std::string bin = fs::read_symlink("/proc/self/exe").parent_path();
    Run run;
    // timeout: a guard only, far beyond any wait kvtreg has.
    FILE* p = ::popen(("timeout 120 " + bin + "/kvtreg " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return run;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.said.append(buf, n);
    const int status = ::pclose(p);
    // A run cut off by timeout exits with 124, so a hang shows up as a wrong status and not as a
    // stuck test.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
};

TEST_F(RegistryLockTest, NoOtherAccountCanOpenTheLockAndKvtregCompletes) {
  // The first write creates the lock file that is examined next.
  ASSERT_EQ(regSetString(kProductKey, "First", "1"), kRegOk);
  struct stat st {};
  // lstat, so that a symbolic link in the lock's place would be examined itself and not its
  // target.
  ASSERT_EQ(::lstat(lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const kvt::test::Account& holder :
       {kvt::test::kNeitherGroup, kvt::test::kOrdinaryUser, kvt::test::kWebAccount}) {
    SCOPED_TRACE(holder.what);
    kvt::test::LockHolder held(lock(), holder);
    ASSERT_TRUE(held.ready());
    // The refusal comes from opening the file and not from locking it: without a descriptor there
    // is nothing to hold a lock with.
    EXPECT_EQ(held.openError(), EACCES);
    EXPECT_FALSE(held.held());
    // Run while the holder is still alive, so that success shows it does not stand in a writer's
    // way.
    const Run run = kvtreg(std::string("set 'SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion' "
                                       "ServiceAccount string kvtweb"));
    EXPECT_EQ(run.status, 0) << run.said;
  }
  std::string value;
  ASSERT_EQ(regQueryString(kProductKey, "ServiceAccount", value), kRegOk);
  EXPECT_EQ(value, "kvtweb");
}

// What an earlier layout left (a lock of root's that every account could open) is
// refused, not locked through, even while another account holds it; root's own other
// writer that keeps the lock makes a writer fail after its wait, naming the lock.
TEST_F(RegistryLockTest, AWriterFailsNamingTheLockItCouldNotHave) {
  ASSERT_EQ(regSetString(kProductKey, "Kept", "before"), kRegOk);
  const std::string before = readFile();
  ::setenv("KVT_LOCK_WAIT_MS", "100", 1);
  {
    // With this mode any account can open the lock, and the holder below really gets it.
    ASSERT_EQ(::chmod(lock().c_str(), 0644), 0);
    kvt::test::LockHolder held(lock(), kvt::test::kNeitherGroup);
    ASSERT_TRUE(held.held());
    // The message asked for below names the mode, not the holder: the lock is refused for what it
    // is, before the question of who has it.
    EXPECT_EQ(regSetString(kProductKey, "Kept", "after"), kRegLockNotHad);
    EXPECT_NE(registryLockProblem().find(lock()), std::string::npos) << registryLockProblem();
    EXPECT_NE(registryLockProblem().find("mode 0644 lets other accounts open it"), std::string::npos)
        << registryLockProblem();
    const Run run = kvtreg("set 'SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion' Kept string x");
    EXPECT_EQ(run.status, 1) << run.said;
    EXPECT_NE(run.said.find(lock()), std::string::npos) << run.said;
    // Restored so that the next block fails because of its holder and not because of the mode.
    ASSERT_EQ(::chmod(lock().c_str(), 0600), 0);
  }
  {
    // The same account as the test, so it may open the 0600 file. The writer then gives up after
    // the 100 ms set above.
    kvt::test::LockHolder held(lock(), {"another writer of root's", ::geteuid(), ::getegid()});
    ASSERT_TRUE(held.held());
    EXPECT_EQ(regSetString(kProductKey, "Kept", "after"), kRegLockNotHad);
    EXPECT_NE(registryLockProblem().find("another process held it"), std::string::npos)
        << registryLockProblem();
    const Run run = kvtreg("set 'SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion' Kept string x");
    EXPECT_EQ(run.status, 1) << run.said;
    EXPECT_NE(run.said.find(lock() + ": another process held it"), std::string::npos) << run.said;
  }
  ::unsetenv("KVT_LOCK_WAIT_MS");
  // Four refused writes, two in process and two through kvtreg, must leave the file the same byte
  // for byte.
  EXPECT_EQ(readFile(), before);
  // With the holders gone and the mode restored, the same write succeeds, so a refusal leaves
  // nothing behind that blocks later writers.
  EXPECT_EQ(regSetString(kProductKey, "Kept", "after"), kRegOk);
}

}  // namespace
}  // namespace ntshim
