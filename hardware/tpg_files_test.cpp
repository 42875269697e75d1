// The files of each scope: what loading creates, the exact bytes a save writes, a
// golden load-and-rewrite, the migration's writer, and failures that must leave every
// stored file as it was. Runs against the fake accounts (new files get access lists
// naming the product groups and the owners).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/file_test_support.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"
#include "ntshim/registry/registry.h"

namespace {

using tpgtest::show;

const std::string kConfigs = tpgtest::kConfigs;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("NSS_WRAPPER_PASSWD") == nullptr) GTEST_SKIP() << "needs the fake accounts";
  }

  // Loads the scope, sets the values given, saves: the update's result.
  int save(TerminalPreferenceGroup& group, int scope, const char* name,
           std::vector<std::pair<const char*, const char*>> values, int& rc) {
    KVTString n(name);
    int result = 0;
    switch (scope) {
      case 1:
        result = group.loadSystemResources(rc);
        break;
      case 2:
        result = group.loadUserResources(n, n, rc);
        break;
      case 4:
        result = group.loadTerminalResources(n, rc);
        break;
      case 6:
        result = group.loadGroupResources(n, n, rc);
        break;
    }
    if (result != 0) return result;
    for (auto& [pref, value] : values) {
      KVTString p(pref), v(value);
      EXPECT_EQ(
          1, scope == 1 ? group.setSystemResourceValue(p, v) : group.setTerminalResourceValue(p, v))
          << pref;
    }
    return group.updatePreferenceFiles(rc);
  }

  tpgtest::InstallTree tree_;
};

// A load that no update follows makes no file and no folder: the missing files and
// companions of every scope are made by the update that writes their first value.
TEST_F(Files, LoadingWithoutAnUpdateMakesNoFile) {
  for (int scope : {1, 2, 4, 6}) {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString alice("alice"), staff("staff"), term("t1");
    int result = scope == 1   ? group.loadSystemResources(rc)
                 : scope == 2 ? group.loadUserResources(alice, alice, rc)
                 : scope == 4 ? group.loadTerminalResources(term, rc)
                              : group.loadGroupResources(staff, staff, rc);
    ASSERT_EQ(0, result) << scope << " rc " << rc;
    group.closeAbort();
    group.closeAbort();  // nothing left open: does nothing
  }
  EXPECT_EQ((std::vector<std::string>{"configd.doc"}), filetest::listNames(tree_.dir() / kConfigs));
  EXPECT_FALSE(tree_.exists("tessel/userbase/users/alice"));
  EXPECT_FALSE(tree_.exists("tessel/userbase/groups/staff"));
}

TEST_F(Files, SavingWritesEachScopesFilesExactly) {
  const std::vector<std::pair<const char*, const char*>> values = {
      {"unit-initial-locale", "EN_US"}, {"tcpip-dns-default-domain", "example.com"}};
  for (int scope : {1, 2, 4, 6}) {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    const char* name = scope == 2 ? "alice" : scope == 6 ? "staff" : "t1";
    ASSERT_EQ(0, save(group, scope, name, values, rc)) << scope << " rc " << rc;
  }
  const std::string statements =
      "set unit-initial-locale=EN_US\nset tcpip-dns-default-domain=\"example.com\"\n";
  EXPECT_EQ("#version R3M0\n" + statements, tree_.read(kConfigs + "defaults.kvt"));
  EXPECT_EQ("", tree_.read(kConfigs + "defaults.dft"));
  EXPECT_EQ("#version R3M0\n" + statements, tree_.read(kConfigs + "t1.tlt"));
  EXPECT_EQ("read standard.kvt\nread t1.tlt\nread t1.trm", tree_.read(kConfigs + "t1"));
  EXPECT_EQ("", tree_.read(kConfigs + "t1.trm"));
  EXPECT_TRUE(tree_.exists(kConfigs + "t1.trm"));
  // The first line of a new user or group file follows no statement: it is the file's
  // trailer and stays last, where the migration puts it too.
  EXPECT_EQ("#version R3M0\n" + statements + "read /tesvane/userbase/users/alice/alice.usr\n",
            tree_.read("tessel/userbase/users/alice/alice.tlu"));
  EXPECT_EQ("#version R3M0\n" + statements + "read /tesvane/userbase/groups/staff/staff.grp\n",
            tree_.read("tessel/userbase/groups/staff/staff.tlg"));

  // A second save rewrites the ".tlt" file only.
  struct stat stubBefore {
  }, trmBefore{};
  ASSERT_EQ(0, stat((tree_.dir() / (kConfigs + "t1")).c_str(), &stubBefore));
  ASSERT_EQ(0, stat((tree_.dir() / (kConfigs + "t1.trm")).c_str(), &trmBefore));
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  int rc = 0;
  ASSERT_EQ(0, save(group, 4, "t1", {{"unit-initial-locale", ""}}, rc)) << rc;
  EXPECT_EQ("#version R3M0\nset tcpip-dns-default-domain=\"example.com\"\n",
            tree_.read(kConfigs + "t1.tlt"));
  struct stat stubAfter {
  }, trmAfter{};
  ASSERT_EQ(0, stat((tree_.dir() / (kConfigs + "t1")).c_str(), &stubAfter));
  ASSERT_EQ(0, stat((tree_.dir() / (kConfigs + "t1.trm")).c_str(), &trmAfter));
  EXPECT_EQ(stubBefore.st_ino, stubAfter.st_ino);
  EXPECT_EQ(trmBefore.st_ino, trmAfter.st_ino);
}

TEST_F(Files, GoldenLoadAndRewrite) {
  tree_.write(kConfigs + "configd.doc", tpgtest::readSource("data/configs/configd.doc"));
  tree_.write(
      kConfigs + "defaults.kvt",
      "#version R2M0\n"
      "# Boot files\n"
      "set boot-prom-update-file=\"/tesvane/prodbase/proms/bootm\"\n"
      "\n"
      "set   unit-initial-locale = DE_DE  \n"
      "# the printers\n"
      "set print-lpr-servers[-1]={\"localhost\" \"PARALLEL1\" \"ps\" \"Local Parallel Printer\" "
      "nil nil nil nil false true}\n"
      "#set print-lpr-servers[-1]={ \"localhost\" \"SERIAL1\" \"ps\" \"Local Serial Printer\" "
      "nil nil nil nil false false }\n"
      "set no-longer-catalogued=1\n"
      "# the screen saver, soon gone\n"
      "set pref-screensaver-style=blank\n"
      "# end of file\n");
  tree_.write(kConfigs + "t1", "read standard.kvt\nread t1.tlt\nread t1.trm");
  tree_.write(kConfigs + "t1.tlt",
              "# terminal t1\n"
              "set exec-startup-commands[-1]={\"/bin/a\"}\n"
              "set exec-startup-commands[3]={\"/bin/b\"}\n"
              "set unit-initial-locale=FR_FR\n"
              "#version R3M0\n");

  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    ASSERT_EQ(0, group.loadSystemResources(rc)) << rc;
    EXPECT_EQ("R2M0", show(group.getVersion()));
    KVTString style("pref-screensaver-style"), none;
    ASSERT_EQ(1, group.setSystemResourceValue(style, none));
    ASSERT_EQ(0, group.updatePreferenceFiles(rc)) << rc;
    EXPECT_EQ("R3M0", show(group.getVersion()));
  }
  // Only the removed statement's line goes; the version line states the new version.
  EXPECT_EQ(
      "#version R3M0\n"
      "# Boot files\n"
      "set boot-prom-update-file=\"/tesvane/prodbase/proms/bootm\"\n"
      "\n"
      "set   unit-initial-locale = DE_DE  \n"
      "# the printers\n"
      "set print-lpr-servers[-1]={\"localhost\" \"PARALLEL1\" \"ps\" \"Local Parallel Printer\" "
      "nil nil nil nil false true}\n"
      "#set print-lpr-servers[-1]={ \"localhost\" \"SERIAL1\" \"ps\" \"Local Serial Printer\" "
      "nil nil nil nil false false }\n"
      "set no-longer-catalogued=1\n"
      "# the screen saver, soon gone\n"
      "# end of file\n",
      tree_.read(kConfigs + "defaults.kvt"));

  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString t1("t1"), table("exec-startup-commands"), two("2"), four("4"), command("command");
    ASSERT_EQ(0, group.loadTerminalResources(t1, rc)) << rc;
    EXPECT_EQ("/bin/b", show(group.getTerminalColumnValue(table, two, command)));
    group.disableTableRow(table, two);
    group.addTableRow(table, four);
    ASSERT_EQ(1, group.setTerminalColumnValue(table, four, command, KVTString("/bin/c d")));
    ASSERT_EQ(0, group.updatePreferenceFiles(rc)) << rc;
  }
  // Statements and the version line stay where the file has them.
  EXPECT_EQ(
      "# terminal t1\n"
      "set exec-startup-commands[-1]={\"/bin/a\"}\n"
      "#set exec-startup-commands[-1]={\"/bin/b\"}\n"
      "set exec-startup-commands[-1]={\"/bin/c d\"}\n"
      "set unit-initial-locale=FR_FR\n"
      "#version R3M0\n",
      tree_.read(kConfigs + "t1.tlt"));
  EXPECT_EQ("read standard.kvt\nread t1.tlt\nread t1.trm", tree_.read(kConfigs + "t1"));

  // The shipped system file comes back unchanged from a load and a save.
  tree_.write(kConfigs + "defaults.kvt", tpgtest::readSource("data/configs/defaults.kvt"));
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  int rc = 0;
  ASSERT_EQ(0, save(group, 1, "", {}, rc)) << rc;
  EXPECT_EQ(tpgtest::readSource("data/configs/defaults.kvt"),
            tree_.read(kConfigs + "defaults.kvt"));
}

// One model holding the system file and a terminal's file: the terminal's rows number
// on from the system file's, and only the system file gets the version line.
TEST_F(Files, SystemAndTerminalInOneModel) {
  tree_.write(kConfigs + "defaults.kvt",
              "#version R3M0\n# system printers\n"
              "set print-lpr-servers[-1]={\"s1\" false 1}\n"
              "#set print-lpr-servers[-1]={\"s2\" false 1}\n");
  tree_.write(kConfigs + "t1.tlt",
              "# its own printer\nset print-lpr-servers[-1]={\"t1\" true 2}\n# end\n");
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString t1("t1"), table("print-lpr-servers"), three("3"), server("server");
    ASSERT_EQ(0, group.createSystemFiles(rc)) << rc;
    ASSERT_EQ(0, group.createTerminalFiles(t1, rc)) << rc;
    ASSERT_EQ(0, group.loadResources(rc)) << rc;
    EXPECT_EQ("t1", show(group.getTerminalColumnValue(table, three, server)));
    EXPECT_EQ("", show(group.getSystemColumnValue(table, three, server)));
    ASSERT_EQ(1, group.setTerminalColumnValue(table, three, server, KVTString("t1 new")));
    ASSERT_EQ(0, group.updatePreferenceFiles(rc)) << rc;
  }
  EXPECT_EQ(
      "#version R3M0\n# system printers\n"
      "set print-lpr-servers[-1]={\"s1\" false 1}\n"
      "#set print-lpr-servers[-1]={\"s2\" false 1}\n",
      tree_.read(kConfigs + "defaults.kvt"));
  EXPECT_EQ("# its own printer\nset print-lpr-servers[-1]={\"t1 new\" true 2}\n# end\n",
            tree_.read(kConfigs + "t1.tlt"));
}

TEST_F(Files, MigrationWriter) {
  // A missing source reads as the catalogue alone.
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString source("old/defaults.kvt"), target(kConfigs.c_str());
    target += "defaults.kvt";
    ASSERT_EQ(0, group.readPreferenceFile(rc, source, 1)) << rc;
    KVTString name("unit-initial-locale"), value("EN_US");
    ASSERT_EQ(1, group.setSystemResourceValue(name, value));
    KVTString owner("KVTAdmin"), noTrailer;
    unsigned permissions = 5;
    ASSERT_EQ(0,
              group.writePreferenceFile(rc, target, 1, owner, OWNER_SYSTEM, permissions, noTrailer))
        << rc;
  }
  EXPECT_EQ("#version R3M0\nset unit-initial-locale=EN_US\n",
            tree_.read(kConfigs + "defaults.kvt"));

  // A user's file rewritten in place ends with the read line of its companion.
  const std::string tlu = "tessel/userbase/users/bob/bob.tlu";
  tree_.write(tlu,
              "read /tesvane/userbase/users/bob/bob.usr\n# mine\nset unit-initial-locale=DE_DE\n");
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString path(tlu.c_str()), owner("bob");
    ASSERT_EQ(0, group.readPreferenceFile(rc, path, 0)) << rc;
    KVTString trailer("read /tesvane/userbase/users/bob/bob.usr\n");
    unsigned permissions = 0;
    ASSERT_EQ(0, group.writePreferenceFile(rc, path, 0, owner, OWNER_USER, permissions, trailer))
        << rc;
  }
  EXPECT_EQ(
      "#version R3M0\nread /tesvane/userbase/users/bob/bob.usr\n# mine\n"
      "set unit-initial-locale=DE_DE\nread /tesvane/userbase/users/bob/bob.usr\n",
      tree_.read(tlu));
}

TEST_F(Files, NamesThatCouldLeaveTheirFolderAreRefused) {
  for (const char* name : {"../t1", "a/b", "a\\b", "..", "", "a b"}) {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString n(name);
    EXPECT_EQ(30, group.loadTerminalResources(n, rc)) << name;
    EXPECT_EQ(30, group.loadUserResources(n, n, rc)) << name;
    EXPECT_EQ(30, group.loadGroupResources(n, n, rc)) << name;
  }
  EXPECT_TRUE(filetest::listNames(tree_.dir() / "tessel/userbase").empty());
  EXPECT_EQ((std::vector<std::string>{"configd.doc"}), filetest::listNames(tree_.dir() / kConfigs));
}

TEST_F(Files, CreationFailuresNameTheFileThatFailed) {
  // With no group behind KVTAdmin, no new file of the system or a terminal can get its
  // access list, while existing files open as before.
  ASSERT_EQ(ntshim::kRegOk, ntshim::regSetString(ntshim::kProductKey, "AdminGroup", "nosuchgroup"));
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    EXPECT_EQ(20, group.loadSystemResources(rc));
    EXPECT_EQ(kConfigs + "defaults.kvt", show(group.getSystemErrorFile()));
  }
  tree_.write(kConfigs + "defaults.kvt", "set unit-initial-locale=X\n");
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    EXPECT_EQ(20, group.loadSystemResources(rc));
    EXPECT_EQ(kConfigs + "defaults.dft", show(group.getSystemErrorFile()));
  }
  {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString t1("t1");
    EXPECT_EQ(30, group.loadTerminalResources(t1, rc));
    EXPECT_EQ(kConfigs + "t1", show(group.getTerminalErrorFile()));
  }
  EXPECT_EQ((std::vector<std::string>{"configd.doc", "defaults.kvt"}),
            filetest::listNames(tree_.dir() / kConfigs));
  EXPECT_EQ("set unit-initial-locale=X\n", tree_.read(kConfigs + "defaults.kvt"));
}

// A write that fails part-way (the file size limit stands in for a full disk) leaves
// every stored file of the model as it was, and creates none of the new ones.
TEST_F(Files, FailedWriteLeavesEveryFileAsItWas) {
  tree_.write(kConfigs + "defaults.kvt", "#version R3M0\nset unit-initial-locale=X\n");
  tree_.write(kConfigs + "t1.tlt", "set unit-initial-locale=Y\n");
  const std::string big(20000, 'x');

  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &saved));
  struct rlimit before {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct rlimit small = before;
  small.rlim_cur = 4096;

  for (int scope : {1, 4}) {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int result = save(group, scope, "t1", {{"tcpip-dns-default-domain", big.c_str()}}, rc);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
    EXPECT_EQ(scope == 1 ? 22 : 32, result) << scope;
    EXPECT_NE(0, rc) << scope;
  }
  {
    // Both files in one model: the system file's new text was complete, the terminal's
    // was not, and neither replaces its stored file.
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString t1("t1"), locale("unit-initial-locale"), z("Z"), domain("tcpip-dns-default-domain");
    KVTString value(big.c_str());
    ASSERT_EQ(0, group.createSystemFiles(rc));
    ASSERT_EQ(0, group.createTerminalFiles(t1, rc));
    ASSERT_EQ(0, group.loadResources(rc));
    ASSERT_EQ(1, group.setSystemResourceValue(locale, z));
    ASSERT_EQ(1, group.setTerminalResourceValue(domain, value));
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int result = group.updatePreferenceFiles(rc);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
    EXPECT_EQ(32, result);
  }
  sigaction(SIGXFSZ, &saved, nullptr);

  // The system file's missing companion goes with its failed update too.
  EXPECT_EQ((std::vector<std::string>{"configd.doc", "defaults.kvt", "t1.tlt"}),
            filetest::listNames(tree_.dir() / kConfigs));
  EXPECT_EQ("#version R3M0\nset unit-initial-locale=X\n", tree_.read(kConfigs + "defaults.kvt"));
  EXPECT_EQ("set unit-initial-locale=Y\n", tree_.read(kConfigs + "t1.tlt"));
}

// Files in a single-byte code page, handled in UTF-8: text passes through each
// converter once, so a rewrite gives back the file's own bytes.
TEST_F(Files, CodePageFilesRoundTrip) {
  Converter* in = KVTFactory::createConverter("UTF-8", kKvtLatin1CodeSet);
  Converter* out = KVTFactory::createConverter(kKvtLatin1CodeSet, "UTF-8");
  Converter* job = KVTFactory::createConverter("UTF-8", kKvtLatin1CodeSet);
  const std::string file =
      "#version R3M0\n# R\xE9glages \x80\nset tcpip-dns-default-domain=\"caf\xE9.example\"\n";
  tree_.write(kConfigs + "defaults.kvt", file);
  {
    TerminalPreferenceGroup group(job, in, out);
    int rc = 0;
    ASSERT_EQ(0, group.loadSystemResources(rc)) << rc;
    KVTString name("tcpip-dns-default-domain");
    EXPECT_EQ("caf\xC3\xA9.example", show(group.getSystemResourceValue(name)));
    ASSERT_EQ(0, group.updatePreferenceFiles(rc)) << rc;
  }
  EXPECT_EQ(file, tree_.read(kConfigs + "defaults.kvt"));
  KVTFactory::deleteConverter(job);
  KVTFactory::deleteConverter(out);
  KVTFactory::deleteConverter(in);
}

TEST_F(Files, UpdateWithoutOpenFilesFailsCleanly) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  int rc = 0;
  EXPECT_EQ(32, group.updatePreferenceFiles(rc));
  EXPECT_NE(0, rc);
  TerminalPreferenceGroup saved(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, save(saved, 1, "", {}, rc)) << rc;
  EXPECT_NE(0, saved.updatePreferenceFiles(rc));  // once per opening
}

}  // namespace
