#include "startup/kvt_startup_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "startup/startup_test_support.h"

namespace {

using startuptest::kvt;
using startuptest::post;
using startuptest::str;
using startuptest::var;

const char* const kInetNames = "HTTP_PROXY TLB_ENCRYPTION JITC_ENABLED NNTP_SERVER";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KVT_TEST_SOURCE_DIR) + "/tests/fixtures/startup/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KVTStartupFileTest : public startuptest::ElementTest {
 protected:
  void TearDown() override {
    std::memset(STAGE1_PROD_SHIPPED_STARTUP, 0, sizeof STAGE1_PROD_SHIPPED_STARTUP);
    std::memset(STAGE1_USER_ADMIN_STARTUP, 0, sizeof STAGE1_USER_ADMIN_STARTUP);
    startuptest::ElementTest::TearDown();
  }

  // The startup text written for a text read, with an environment-variable
  // model of the given scope.
  static std::string rewritten(const std::string& text, TLMgrScope scope = kScopeSystem,
                               std::string* envvars = nullptr) {
    KVTString env = envvars ? kvt(*envvars) : KVTString();
    KVTLocaleFile locale(scope, env, nullptr);
    KVTStartupFile model(kvt(text), &locale, kInetNames, nullptr);
    std::string out = str(model.buildStartupFile());
    if (envvars) {
      KVTString e;
      locale.getFileText(e);
      *envvars = str(e);
    }
    return out;
  }
};

// Files of our own, read and written back: the first save brings them into
// the model's order, and a second save changes nothing.
TEST_F(KVTStartupFileTest, FixturesRewriteToTheirExpectedTextAndStayThere) {
  struct Case {
    const char* input;
    const char* envvarsInput;
    TLMgrScope scope;
    const char* expected;
    const char* expectedEnvvars;
  } cases[] = {
      {"system_startup.kvt", nullptr, kScopeSystem, "system_startup.expected", "system_envvars.expected"},
      {"user_startup_old.kvt", "user_envvars.kvt", kScopeUser, "user_startup_old.expected",
       "user_envvars.expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::strcpy(STAGE1_USER_ADMIN_STARTUP, "C:\\TESSEL\\USERBASE\\SYSDEF\\STARTUP.KVT");
    std::string envvars = c.envvarsInput ? fixture(c.envvarsInput) : std::string();
    const std::string once = rewritten(fixture(c.input), c.scope, &envvars);
    EXPECT_EQ(once, fixture(c.expected));
    EXPECT_EQ(envvars, fixture(c.expectedEnvvars));
    std::string envvarsAgain = envvars;
    EXPECT_EQ(rewritten(once, c.scope, &envvarsAgain), once);
    EXPECT_EQ(envvarsAgain, envvars);
    if (::testing::Test::HasFailure()) {
      std::ofstream(std::string(KVT_TEST_BINARY_DIR) + "/" + c.expected + ".actual", std::ios::binary) << once;
      std::ofstream(std::string(KVT_TEST_BINARY_DIR) + "/" + c.expectedEnvvars + ".actual", std::ios::binary)
          << envvars;
    }
  }
}

TEST_F(KVTStartupFileTest, AnEmptyTextWritesTheDefaults) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model("", &locale, kInetNames, nullptr);
  KVTLinkedList all;
  model.getPgms(all);
  EXPECT_EQ(all.numberOfElements(), 0);
  EXPECT_EQ(str(model.getFileVersion()), "");
  EXPECT_EQ(str(model.getSource()), "");
  EXPECT_EQ(str(model.buildStartupFile()),
            "VERSION R3M0\r\n"
            "SET KVT_NAV_PREF_VERSION R3M0\r\nSET KVT_MWM_PREF_VERSION R3M0\r\nSET KVT_DSKWM_PREF_VERSION R3M0\r\n"
            "SET KVT_TL5250_PREF_VERSION R3M0\r\nSET KVT_TL3270_PREF_VERSION R3M0\r\n"
            "SET HTTP_PROXY NO\r\nSET TLB_ENCRYPTION NO\r\nSET NNTP_SERVER NO\r\n"
            "SET RUNWM YES\r\n");
  KVTElementList env2;
  model.getAllEnv(env2);
  EXPECT_EQ(env2.numberOfElements(), 1);
}

TEST_F(KVTStartupFileTest, WithASourceOnlyWhatIsSetIsWritten) {
  // TRACE comes first, its value encoded like the others.
  EXPECT_EQ(rewritten("SOURCE ${KVT_GROUP_PREFS}/startup.kvt\nSET X a\\\\b\nSET TRACE a\\\\b\n"),
            "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nSET TRACE a\\\\b\r\nSET X a\\\\b\r\n");
  // Half a row, shown again as typed, sets nothing: TRACE as well as any other.
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model("VERSION R3M0\nSOURCE s\n", &locale, kInetNames, nullptr);
  model.showHalfEnvRow("TRACE", "");
  model.showHalfEnvRow("X", "");
  EXPECT_EQ(str(model.buildStartupFile()), "VERSION R3M0\r\nSOURCE s\r\n");
}

// A value once saved reads back as itself, whatever run of backslashes ends it
// and whichever variable holds it; a value already in the written form keeps its
// bytes.
TEST_F(KVTStartupFileTest, TrailingBackslashRunsSurviveEverySave) {
  struct Case {
    const char* line;
    const char* written;
  } cases[] = {
      {"SET TRACE \\\\\\", "SET TRACE \\\\\\\\"},
      {"SET TRACE \\\\", "SET TRACE \\\\"},
      {"SET TRACE ON\\\\\\\\", "SET TRACE ON\\\\\\\\"},
      {"SET TRACE \"a b\\\\\"", "SET TRACE \"a b\\\\\""},
      {"SET TRACE a\\\"b", "SET TRACE a\\\\\"b"},
      {"SET V \\\\\\", "SET V \\\\\\\\"},
      {"SET V x\\\\\\\\", "SET V x\\\\\\\\"},
      {"SET V \"a b\\\\\\\\\"", "SET V \"a b\\\\\\\\\""},
      // A version variable's value too, and one ending in quotes.
      {"SET KVT_TL5250_PREF_VERSION R3M0\\\\", "SET KVT_TL5250_PREF_VERSION R3M0\\\\"},
      {"SET KVT_TL5250_PREF_VERSION R3M0\" x \"\"", "SET KVT_TL5250_PREF_VERSION \"R3M0\\\\\" x \\\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string once = rewritten(std::string("VERSION R3M0\n") + c.line + "\n");
    EXPECT_NE(once.find(std::string(c.written) + "\r\n"), std::string::npos) << once;
    EXPECT_EQ(rewritten(once), once);
  }
}

TEST_F(KVTStartupFileTest, SetValuesAreDecodedAndEncoded) {
  struct Case {
    const char* line;
    const char* stored;   // value of the plain variable V; "<none>" when not stored
    const char* written;  // its SET line
  } cases[] = {
      {"SET V a \"b\" c", "a &quot;b&quot; c", "SET V \"a \\\\\"b\\\\\" c\""},
      {"SET V \"a \\\\\"b\\\\\" c\"", "a &quot;b&quot; c", "SET V \"a \\\\\"b\\\\\" c\""},
      {"SET V x\\\"y", "x\\&quot;y", "SET V x\\\\\"y"},  // one word: the escape stays
      {"SET V \"\"", "<none>", "SET V \"\""},              // nothing to store: kept as read
      {"SET V \"a b\\\"", "a b&quot;", "SET V \"a b\\\\\"\""},
      {"SET V C:\\\\dir", "C:\\dir", "SET V C:\\\\dir"},
      // A value ending in a backslash keeps it, and a one-word value that
      // begins or ends with a quote is enclosed, so each reads back the same.
      {"SET V \"a b\\\\\"", "a b\\", "SET V \"a b\\\\\""},
      {"SET V \"\"x\"", "&quot;x", "SET V \"\"x\""},
      {"SET V \"x\"\"", "x&quot;", "SET V \"x\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(KVTString("VERSION R3M0\n") + c.line, &locale, kInetNames, nullptr);
    KVTElementList vars;
    model.getAllEnv(vars);
    auto* v = dynamic_cast<KVTEnvironmentVar*>(vars.elementWithKey("V"));
    EXPECT_EQ(v ? str(v->value) : "<none>", c.stored);
    const std::string out = str(model.buildStartupFile());
    EXPECT_NE(out.find(std::string(c.written) + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(rewritten(out), out);
  }
}

TEST_F(KVTStartupFileTest, VariablesGoWhereTheyBelong) {
  KVTString env;
  KVTLocaleFile locale(kScopeUser, env, nullptr);
  KVTStartupFile model("VERSION R3M0\nSET HOME /x\nSET home /x\nSET LANG de_DE\nSET GROUP g\nSET KVT_LOCK enable\n"
                       "SET TLB_ENCRYPTION yes\nSET JITC_ENABLED YES\nSET HTTP_PROXY DEFAULT\n",
                       &locale, kInetNames, nullptr);
  KVTElementList list;
  model.getAllEnv(list);
  EXPECT_EQ(list.numberOfElements(), 0);
  KVTString value;
  EXPECT_EQ(locale.getEnv("LANG", value), 1);
  EXPECT_EQ(str(value), "de_DE");
  EXPECT_EQ(locale.getEnv("GROUP", value), 1);
  EXPECT_EQ(str(value), "g");
  model.getAllGen(list);
  EXPECT_EQ(list.numberOfElements(), 5);
  model.getAllInet(list);
  // A word the page's rule does not take stays as it stands.
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("TLB_ENCRYPTION"))->value), "yes");
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("JITC_ENABLED"))->value), "YES");

  // Without JITC_ENABLED among the Internet names it is a restricted plain name.
  KVTString env2;
  KVTLocaleFile system(kScopeSystem, env2, nullptr);
  KVTStartupFile other("VERSION R3M0\nSET JITC_ENABLED YES\nSET GROUP g\n", &system, "HTTP_PROXY", nullptr);
  other.getAllEnv(list);
  EXPECT_EQ(list.numberOfElements(), 0);
}

TEST_F(KVTStartupFileTest, PostedVariablesMustBeNamesAndSingleLines) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model("VERSION R3M0\n", &locale, kInetNames, nullptr);
  EXPECT_EQ(model.setEnv("GOOD_1", "a \"b\"", 0), 1);
  EXPECT_EQ(model.setEnv("1BAD", "x", 0), 0);
  EXPECT_EQ(model.setEnv("BAD NAME", "x", 0), 0);
  EXPECT_EQ(model.setEnv("X\nRUN", "x", 0), 0);
  EXPECT_EQ(model.setEnv("X", "a\r\nRUN evil", 0), 0);
  EXPECT_EQ(model.setEnv("HTTP_PROXY", kvt(std::string("a\0b", 3)), 0), 0);
  EXPECT_EQ(model.setSource("a\nb"), 0);
  EXPECT_EQ(model.setSource("${KVT_GROUP_PREFS}/startup.kvt"), 1);
  KVTElementList list;
  model.getAllEnv(list);
  ASSERT_EQ(list.numberOfElements(), 1);
  // A posted value is never unescaped: its backslashes are its own.
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("GOOD_1"))->value), "a &quot;b&quot;");
  EXPECT_EQ(str(model.buildStartupFile()),
            "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nSET GOOD_1 \"a \\\\\"b\\\\\"\"\r\n");
}

// A name the file read set posts back as it stands, however it was edited in;
// only a name the file did not hold must pass the rule.
TEST_F(KVTStartupFileTest, APostedNameTheFileSetIsKept) {
  struct Case {
    const char* file;    // the SET lines read
    const char* posted;  // the name posted back after the page emptied the list
    int taken;
    const char* written;  // the SET line written, "" when none
  } cases[] = {
      {"SET MY-VAR 1\n", "MY-VAR", 1, "SET MY-VAR 2\r\n"},
      {"SET MY-VAR 1\n", "MY-VAR2", 0, ""},   // a new name follows the rule
      {"SET MY-VAR 1\n", "my-var", 0, ""},    // names are exact
      {"SET OTHER 1\n", "MY-VAR", 0, ""},     // not read: refused
      {"SET 9LIVES x\n", "9LIVES", 1, "SET 9LIVES 2\r\n"},
      {"SET HOME /x\n", "HOME", 0, ""},       // restricted: refused by name, never dropped unsaid
      {"SET EMPTY-VAR\n", "EMPTY-VAR", 0, ""}, // kept as a line, never shown, never posted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " posted " + c.posted);
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(KVTString("VERSION R3M0\nSOURCE x\n") + c.file, &locale, kInetNames, nullptr);
    model.deleteAllEnv();
    EXPECT_EQ(model.setEnv(c.posted, "2", 0), c.taken);
    const std::string out = str(model.buildStartupFile());
    if (*c.written != '\0') {
      EXPECT_NE(out.find(c.written), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find(std::string("SET ") + c.posted + " 2"), std::string::npos) << out;
    }
    // Values posted under a name the file set are still single lines.
    EXPECT_EQ(model.setEnv(c.posted, "a\nRUN x", 0), 0);
  }
}

// What a system file writes for an empty Internet variable reads back empty, and a
// page that shows it saves the same bytes again.
TEST_F(KVTStartupFileTest, AnInternetVariableWrittenAsNoReadsBackEmpty) {
  struct Case {
    const char* lines;
    const char* name;
    const char* shown;
  } cases[] = {
      {"SET HTTP_PROXY NO", "HTTP_PROXY", ""},
      {"SET HTTP_PROXY \"NO\"", "HTTP_PROXY", ""},
      {"SET HTTP_PROXY no", "HTTP_PROXY", "no"},
      {"SET HTTP_PROXY NOPE", "HTTP_PROXY", "NOPE"},
      {"SET JITC_ENABLED NO", "JITC_ENABLED", "NO"},  // a value of its own
      {"SET TLB_ENCRYPTION NO", "TLB_ENCRYPTION", ""},
      // With SOURCE, a NO was set to override the level above: it stays, wherever
      // the SOURCE line stands.
      {"SOURCE x\nSET HTTP_PROXY NO", "HTTP_PROXY", "NO"},
      {"SET HTTP_PROXY NO\nSOURCE x", "HTTP_PROXY", "NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(KVTString("VERSION R3M0\n") + c.lines + "\n", &locale, kInetNames, nullptr);
    KVTElementList list;
    model.getAllInet(list);
    auto* var = dynamic_cast<KVTEnvironmentVar*>(list.elementWithKey(c.name));
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(str(var->value), c.shown);
  }
  const std::string saved = rewritten("");
  EXPECT_NE(saved.find("SET HTTP_PROXY NO\r\n"), std::string::npos);
  EXPECT_EQ(rewritten(saved), saved);
  const std::string overriding = rewritten("VERSION R3M0\nSOURCE x\nSET HTTP_PROXY NO\n");
  EXPECT_NE(overriding.find("SET HTTP_PROXY NO\r\n"), std::string::npos);
  EXPECT_EQ(rewritten(overriding), overriding);
}

// What the model drops or turns into something else on reading, and what it keeps
// because the terminals read it.
TEST_F(KVTStartupFileTest, WindowManagerXhostAndOldSwitches) {
  struct Case {
    const char* text;
    std::vector<const char*> written;  // lines the save holds, each with CR LF
    std::vector<const char*> absent;   // texts it does not hold
  } cases[] = {
      // A menu entry running xhost is no rsh statement's xhost: kept, and the rsh
      // after it has no window permission.
      {"VERSION R3M0\nMENUITEM \"X\" xhost hosta\nRUN rsh hostb prog\n",
       {"RUN rsh hostb prog", "MENUITEM \"X\" xhost hosta"}, {"RUN xhost hostb"}},
      // ... nor does it take the place of a RUN xhost waiting for its rsh.
      {"VERSION R3M0\nRUN xhost h\nMENUITEM \"X\" xhost hosta\nRUN rsh h prog\n",
       {"RUN xhost h\r\nRUN rsh h prog", "MENUITEM \"X\" xhost hosta"}, {}},
      // A bare window manager is what RUNWM=YES starts.
      {"VERSION R3M0\nSOURCE x\nRUN mwm\n", {"SET RUNWM YES"}, {"RUN mwm"}},
      {"VERSION R3M0\nRUN mwm\nSET RUNWM YES\n", {"SET RUNWM YES"}, {"RUN mwm"}},
      {"VERSION R3M0\nSOURCE x\nRUN mwm\r\nSET RUNWM NO\r\nRUN mwm\r\n", {"SET RUNWM NO", "RUN mwm\r\nRUN mwm"}, {}},
      {"VERSION R3M0\nRUN mwm\r\nRUN mwm\r\nSET RUNWM \"YES\"\r\n", {"SET RUNWM YES"}, {"RUN mwm"}},
      {"VERSION R3M0\nSOURCE x\nRUN mwm -multiscreen\n", {"RUN mwm -multiscreen"}, {"RUNWM"}},
      {"VERSION R3M0\nSOURCE x\nMENUITEM \"WM\" mwm\n", {"MENUITEM \"WM\" mwm"}, {"RUNWM"}},
      // An older file's RUNWM that only an obsolete switch filled goes with it, so
      // it does not keep the window manager's line either (which the next save would
      // then drop).
      {"RUN mwm\nSET RUNWM -MRI_PATH\n", {"SET RUNWM YES"}, {"RUN mwm", "MRI_PATH"}},
      {"SET RUNWM \"-MRI_PATH /m\"\nRUN mwm\n", {"SET RUNWM YES"}, {"RUN mwm", "MRI_PATH"}},
      {"VERSION R3M0\nRUN mwm\nSET RUNWM -MRI_PATH\n", {"SET RUNWM -MRI_PATH", "RUN mwm"}, {}},
      // A line a java statement's continuation takes in is no statement of its own; a
      // line that begins a statement is never such a line.
      {"RUN java \\\n-x VERSION R3M0\nSET RUNWM -MRI_PATH\nRUN mwm\n", {"SET RUNWM YES"}, {"RUN mwm\r", "MRI_PATH"}},
      {"VERSION R3M0\nRUN java x \\\n-x SET RUNWM NO\nRUN mwm\n", {"SET RUNWM YES"}, {"RUN mwm\r"}},
      {"VERSION R3M0\nRUN java x \\\nSET RUNWM NO\nRUN mwm\n", {"SET RUNWM NO", "RUN mwm"}, {}},
      // Blanks in quotes set nothing; a value in quotes is the value.
      {"VERSION R3M0\nRUN mwm\nSET RUNWM \" \"\n", {"SET RUNWM YES"}, {"RUN mwm\r"}},
      {"VERSION R3M0\nSET RUNWM NO\nRUN mwm\nSET RUNWM \"\"\n", {"SET RUNWM NO", "RUN mwm"}, {}},
      {"VERSION R3M0\nRUN mwm\nSET RUNWM \"NO\"\n", {"SET RUNWM NO", "RUN mwm"}, {}},
      // An older file's switches are converted in the parameters, after the
      // emulator's own switches took their values; their blanks stay.
      {"RUN tl5250 h -LANGID -image enable\n", {"RUN tl5250 h -image enable -LANGID"}, {"EN_US"}},
      // A switch after -image is no value of it: the language stays a switch, and the
      // bare -image is kept, last.
      {"RUN tl5250 h -image -LANGID FRA\n", {"RUN tl5250 h -LANGID FR_FR -image"}, {"FRA"}},
      {"RUN tl5250 h a -MRI_PATH /m b -LANGID FRA\n", {"RUN tl5250 h a  b -LANGID FR_FR"}, {"/m"}},
      // The 3270 converts them first: a converted id may stand where "-cols" stood.
      {"RUN tl3270 -graphics -LANGID -cols -cols 80 -rows 43 h\n", {"RUN tl3270 h -cols 80 -rows 43 -graphics -LANGID EN_US"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = rewritten(c.text);
    for (const char* line : c.written) EXPECT_NE(out.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << out;
    for (const char* text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(rewritten(out), out);
  }
}

TEST_F(KVTStartupFileTest, OldFilesLoseTheirObsoleteSwitches) {
  const std::string text =
      "SET MRI_PATH /m\nSET LANGID ENU\nSET OPTS -MRI_PATH /m -LANGID ENU tail\n";
  EXPECT_NE(rewritten(text).find("SET OPTS \"-LANGID EN_US tail\"\r\n"), std::string::npos);
  EXPECT_EQ(rewritten(text).find("MRI_PATH"), std::string::npos);
  const std::string current = "VERSION R3M0\n" + text;
  const std::string out = rewritten(current);
  EXPECT_NE(out.find("SET MRI_PATH /m\r\n"), std::string::npos);
  EXPECT_NE(out.find("SET LANGID ENU\r\n"), std::string::npos);
  EXPECT_NE(out.find("SET OPTS \"-MRI_PATH /m -LANGID ENU tail\"\r\n"), std::string::npos);
  EXPECT_EQ(str(KVTStartupFile::convertLangId("enu")), "EN_US");
  EXPECT_EQ(str(KVTStartupFile::convertLangId("PT1")), "PT_PT.500");
}

TEST_F(KVTStartupFileTest, ProgramStatements) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model(
      "VERSION R3M0\n"
      "RUN loadb tlb -url u\n"
      "RUN loadb\n"
      "run tl5250 h\n"
      "RUN xhost a\nRUN rsh localhost xclock\n"
      "RUN java -classpath /x \\\nC \\\na1\n"
      "MENUITEM \"M\" tl5250 h\n"
      "RUN java -classpath /y \\",
      &locale, "", nullptr);
  KVTLinkedList list;
  model.getPgms(list, kCmdRun, kApplWebBrowser);
  ASSERT_EQ(list.numberOfElements(), 1);
  model.getPgms(list, kCmdRun, kApplLocalPgm);
  EXPECT_EQ(list.numberOfElements(), 1);
  model.getPgms(list, kCmdRun, kApplJvm);
  EXPECT_EQ(list.numberOfElements(), 1);  // the last one has no class line
  model.getPgms(list);
  EXPECT_EQ(list.numberOfElements(), 5);
  const std::string out = str(model.buildStartupFile());
  EXPECT_EQ(out.substr(out.find("MENUITEM")),
            "MENUITEM \"M\" tl5250 h\r\n"
            "RUN loadb webnav u\r\n"
            "RUN rsh localhost xclock\r\n"
            "RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC \\\r\na1\r\n"
            "RUN loadb\r\n"
            "run tl5250 h\r\n"
            // Kept as read, less the mark that joined nothing: written among other
            // lines, it would take in the one after it.
            "RUN java -classpath /y\r\n");
}

// An xhost statement belongs to the next remote shell. A complete one to
// another host writes it again, one to the terminal itself drops it, and an
// incomplete one keeps it as read, in its place among the lines kept, so a
// second save writes what the first one did.
TEST_F(KVTStartupFileTest, XhostStatementsGoWithTheirRemoteShell) {
  const struct {
    const char* statements;
    const char* written;  // after the model's own variables
  } cases[] = {
      {"RUN xhost a\nRUN rsh h xterm\n", "RUN xhost h\r\nRUN rsh h xterm\r\n"},
      {"RUN xhost a\n! note\nRUN rsh h xterm\n", "RUN xhost h\r\nRUN rsh h xterm\r\n! note\r\n"},
      {"RUN xhost a\nRUN rsh localhost xclock\n", "RUN rsh localhost xclock\r\n"},
      {"RUN xhost a\nRUN rsh h\n", "RUN xhost a\r\nRUN rsh h\r\n"},
      {"RUN xhost a\nRUN rsh localhost\n", "RUN xhost a\r\nRUN rsh localhost\r\n"},
      {"RUN xhost a\nRUN odd one\nRUN rsh localhost \f\n", "RUN xhost a\r\nRUN odd one\r\nRUN rsh localhost\r\n"},
      {"RUN xhost a\nRUN xhost b\nRUN rsh localhost\n", "RUN xhost a\r\nRUN xhost b\r\nRUN rsh localhost\r\n"},
      {"RUN xhost a\n", "RUN xhost a\r\n"},
  };
  const std::string head = "SET RUNWM YES\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    const std::string once = rewritten(std::string("VERSION R3M0\n") + c.statements);
    ASSERT_NE(once.find(head), std::string::npos);
    EXPECT_EQ(once.substr(once.find(head) + head.size()), c.written);
    EXPECT_EQ(rewritten(once), once);
  }
}

// The pages show a kind's plain RUN program as one check box: a second one, whatever
// its spelling, is kept as read and written back, never an element the pages would
// show as an empty row (which a save drops).
TEST_F(KVTStartupFileTest, ASecondPlainProgramOfAKindIsKeptAsRead) {
  const struct {
    const char* statements;
    ApplType kind;
    int elements;         // RUN elements of the kind
    const char* written;  // after the model's own variables
  } cases[] = {
      {"RUN tl5250\nRUN tl5250\n", kAppl5250, 1, "RUN tl5250\r\nRUN tl5250\r\n"},
      {"RUN tl5250\nRUN tl3270 h\nRUN loadb tl5250 \n", kAppl5250, 1,
       "RUN tl5250\r\nRUN tl3270 h\r\nRUN loadb tl5250\r\n"},
      {"RUN tlterm\n! note\nRUN tlterm\nRUN tlterm\n", kApplVt320, 1,
       "RUN tlterm\r\n! note\r\nRUN tlterm\r\nRUN tlterm\r\n"},
      {"RUN tl3270\nRUN tl3270 h\nRUN tl3270\n", kAppl3270, 2, "RUN tl3270\r\nRUN tl3270 h\r\nRUN tl3270\r\n"},
      // Rows and menu entries are no boxes: each stays an element.
      {"RUN tl5250 h\nRUN tl5250 h\n", kAppl5250, 2, "RUN tl5250 h\r\nRUN tl5250 h\r\n"},
  };
  const std::string head = "SET RUNWM YES\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(kvt(std::string("VERSION R3M0\n") + c.statements), &locale, kInetNames, nullptr);
    KVTLinkedList list;
    model.getPgms(list, kCmdRun, c.kind);
    EXPECT_EQ(list.numberOfElements(), c.elements);
    const std::string once = str(model.buildStartupFile());
    ASSERT_NE(once.find(head), std::string::npos);
    EXPECT_EQ(once.substr(once.find(head) + head.size()), c.written);
    EXPECT_EQ(rewritten(once), once);
  }
  // In a file of an earlier release a second one is plain once its old switches go: it
  // is kept without them, in its place, and reads back as the same.
  const std::string old = rewritten("RUN tl5250\n! note\nRUN tl5250 -MRI_PATH /m\n");
  ASSERT_NE(old.find(head), std::string::npos);
  EXPECT_EQ(old.substr(old.find(head) + head.size()), "RUN tl5250\r\n! note\r\nRUN tl5250\r\n");
  EXPECT_EQ(rewritten(old), old);
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile menu("MENUITEM \"a\" tl5250\nMENUITEM \"a\" tl5250\n", &locale, "", nullptr);
  KVTLinkedList list;
  menu.getPgms(list, kCmdMenuItem, kAppl5250);
  EXPECT_EQ(list.numberOfElements(), 2);

  // One posted while the model holds one is kept like a second one read, before the
  // lines read; one with a host is a row, its box ticked or not.
  KVTStartupFile edited("RUN tl5250\n! note\nRUN java -classpath /\\", &locale, kInetNames, nullptr);
  KVTElementList plain, host, hostTicked;
  post(plain, {{"KVT_SUB_5250*PLAIN", "YES"}});
  post(host, {{"KVT_SUB_5250*HOSTNAME", "h"}});
  post(hostTicked, {{"KVT_SUB_5250*HOSTNAME", "h2"}, {"KVT_SUB_5250*PLAIN", "YES"}});
  EXPECT_NE(edited.setPgm(plain, kCmdRun, kAppl5250), nullptr);
  edited.setPgm(host, kCmdRun, kAppl5250);
  edited.setPgm(plain, kCmdRun, kAppl5250);
  edited.setPgm(hostTicked, kCmdRun, kAppl5250);
  edited.getPgms(list, kCmdRun, kAppl5250);
  EXPECT_EQ(list.numberOfElements(), 3);
  const std::string written = str(edited.buildStartupFile());
  ASSERT_NE(written.find("RUN tl5250"), std::string::npos);
  EXPECT_EQ(written.substr(written.find("RUN tl5250")),
            "RUN tl5250\r\nRUN tl5250 h\r\nRUN tl5250 h2\r\nRUN tl5250\r\nRUN tl5250\r\n! note\r\n"
            "RUN java -classpath /\r\n");
  EXPECT_EQ(rewritten(written), written);
}

// A java statement runs on while its line ends in a backslash: what it writes
// never ends so, or the next statement would become part of it.
TEST_F(KVTStartupFileTest, AJavaStatementNeverTakesInTheNextOne) {
  const struct {
    const char* statements;
    const char* written;  // after the model's own variables
  } cases[] = {
      {"RUN java -classpath /x \\\nC \\\n \\\n", "RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC\r\n"},
      {"RUN java -classpath /x \\\nC \\\na \\", "RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC \\\r\na\r\n"},
  };
  const std::string head = "SET RUNWM YES\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    const std::string once = rewritten(std::string("VERSION R3M0\n") + c.statements);
    ASSERT_NE(once.find(head), std::string::npos);
    EXPECT_EQ(once.substr(once.find(head) + head.size()), c.written);
    EXPECT_EQ(rewritten(once + "RUN tlterm\r\n"), once + "RUN tlterm\r\n");
  }
}

TEST_F(KVTStartupFileTest, SourcePathsAndTheMigrationBuffers) {
  std::memset(STAGE1_PROD_SHIPPED_STARTUP, 'x', sizeof STAGE1_PROD_SHIPPED_STARTUP);  // no NUL at all
  std::strcpy(STAGE1_USER_ADMIN_STARTUP, "D:\\old admin\\startup.kvt");
  EXPECT_EQ(rewritten("VERSION R3M0\nSOURCE /a/first\nSOURCE /b/my startup.kvt\n"),
            "VERSION R3M0\r\nSOURCE /b/my startup.kvt\r\n");
  EXPECT_EQ(rewritten("VERSION R3M0\nSOURCE D:\\old admin\\startup.kvt\n"),
            "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\n");
  std::memset(STAGE1_PROD_SHIPPED_STARTUP, 0, sizeof STAGE1_PROD_SHIPPED_STARTUP);
  std::strcpy(STAGE1_PROD_SHIPPED_STARTUP, "/old/prod/startup.kvt");
  EXPECT_EQ(rewritten("VERSION R3M0\nSOURCE /old/prod/startup.kvt\n"),
            "VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n");
}

TEST_F(KVTStartupFileTest, PagesEditTheModel) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model("VERSION R3M0\nRUN tl5250 old\nSET KEEP me\n", &locale, kInetNames, nullptr);
  model.deleteAllRun();
  KVTElementList row;
  post(row, {{"KVT_SUB_RSH*HOSTNAME", "localhost"}, {"KVT_SUB_RSH*PROGRAM", "xclock"}});
  KVTPgm* local = model.setPgm(row, kCmdRun, kApplRsh);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->getApplType(), kApplLocalPgm);
  KVTElementList bad;
  post(bad, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*PARMS", "x\nRUN evil"}});
  KVTPgm* refused = model.setPgm(bad, kCmdRun, kAppl5250);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(str(refused->getRefusedField()), "KVT_SUB_5250*PARMS");
  EXPECT_EQ(model.setPgm(row, kCmdRun, kApplMosaic), nullptr);
  EXPECT_EQ(model.setPgm(row, kCmdMenuItem, kApplEnv), nullptr);

  EXPECT_EQ(model.getApplType("KVT_SUB_TL*URL"), kApplWebBrowser);
  EXPECT_EQ(model.getApplType("KVT_SUB_MOSAIC*PLAIN"), kApplMosaic);
  EXPECT_EQ(model.getApplType("KVT_SUB_ENV*NAME"), kApplEnv);
  EXPECT_EQ(model.getApplType("KVT_SUB_ENV"), kApplNone);
  EXPECT_EQ(model.getApplType("KVT"), kApplNone);
  EXPECT_EQ(model.getApplType(""), kApplNone);
  KVTElementList fields;
  for (ApplType kind : {kApplEnv, kApplInet, kApplGen}) {
    model.getApplHTMLVars(fields, kind);
    EXPECT_EQ(startuptest::names(fields), "KVT_SUB_ENV*NAME KVT_SUB_ENV*SETTING");
  }
  model.getApplHTMLVars(fields, kApplLocalPgm);
  EXPECT_EQ(startuptest::names(fields), "KVT_SUB_LPGM*PROGRAM KVT_SUB_LPGM*PARMS KVT_SUB_LPGM*MENULABEL");
  model.getSeedHTMLVars(fields);
  EXPECT_EQ(fields.numberOfElements(), 9);

  // The refused row and the deleted RUN statement are not written.
  EXPECT_NE(str(model.buildStartupFile()).find("SET KEEP me\r\nSET RUNWM YES\r\nRUN rsh localhost xclock\r\n"),
            std::string::npos);
  EXPECT_EQ(str(model.buildStartupFile()).find("old"), std::string::npos);
  EXPECT_EQ(str(model.buildStartupFile()).find("evil"), std::string::npos);
}

TEST_F(KVTStartupFileTest, MergingAParent) {
  KVTString env1, env2;
  KVTLocaleFile locale1(kScopeSystem, env1, nullptr), locale2(kScopeSystem, env2, nullptr);
  KVTStartupFile parent("VERSION R3M0\nSET HTTP_PROXY p\nSET TLB_ENCRYPTION TRUE\nSET A 1\nSET B 2\n"
                        "SET KVT_NAV_PREF_VERSION R2\nRUN tlterm -host v\nMENUITEM \"m\" tl5250 h\n",
                        &locale1, kInetNames, nullptr);
  KVTStartupFile child("VERSION R3M0\nSET TLB_ENCRYPTION FALSE\nSET B mine\nSET KVT_NAV_PREF_VERSION R9\n",
                       &locale2, kInetNames, nullptr);
  child += parent;
  child += child;
  KVTLinkedList pgms;
  child.getPgms(pgms);
  EXPECT_EQ(pgms.numberOfElements(), 2);
  KVTElementList list;
  child.getAllInet(list);
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("HTTP_PROXY"))->value), "p");
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("TLB_ENCRYPTION"))->value), "FALSE");
  child.getAllEnv(list);
  EXPECT_EQ(list.numberOfElements(), 2);
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("B"))->value), "mine");
  child.getAllVersion(list);
  EXPECT_EQ(str(static_cast<KVTEnvironmentVar*>(list.elementWithKey("KVT_NAV_PREF_VERSION"))->value), "R2");
}

// A save of a hand-edited file: nothing to write while the statements mean what they
// meant; otherwise each changed statement in its own line's place, a new one after the
// statement before it, and comments, blank lines and unknown statements where they stood.
TEST_F(KVTStartupFileTest, EditedFileKeepsEveryLineItDoesNotChangeInItsPlace) {
  const char* const kUnchanged = "<unchanged>";
  struct Case {
    const char* name;
    const char* text;
    void (*edit)(KVTStartupFile&);
    const char* written;
  } cases[] = {
      {"nothing changed", "VERSION R3M0\r\nSOURCE s\r\n# who\r\nSET A  x   y\r\n\r\nFROB 1\n  RUN tl5250   host\nSET R Y",
       [](KVTStartupFile&) {}, kUnchanged},
      {"a value read in quotes, set again as it was", "VERSION R3M0\r\nSOURCE s\r\n! a\r\nSET A \"1\"\r\nSET R Y\r\n",
       [](KVTStartupFile& m) { m.setEnv("A", "1", 0); }, kUnchanged},
      {"a changed value", "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A 1\r\n# b\r\nSET B 2\r\nSET R Y\r\n",
       [](KVTStartupFile& m) { m.setEnv("A", "one two", 0); },
       "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A \"one two\"\r\n# b\r\nSET B 2\r\nSET R Y\r\n"},
      {"a new variable", "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A 1\r\n# run\r\nRUN tl5250 h\r\nSET R Y\r\n",
       [](KVTStartupFile& m) { m.setEnv("C", "3", 0); },
       "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A 1\r\n# run\r\nRUN tl5250 h\r\nSET R Y\r\nSET C 3\r\n"},
      {"a removed variable", "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A 1\r\n# b\r\nSET B 2\r\nSET R Y\r\n",
       [](KVTStartupFile& m) {
         m.deleteAllEnv();
         m.setEnv("B", "2", 0);
         m.setEnv("R", "Y", 0);
       },
       "VERSION R3M0\r\nSOURCE s\r\n# a\r\n# b\r\nSET B 2\r\nSET R Y\r\n"},
      {"a program changed beside an rsh and its xhost",
       "VERSION R3M0\r\nSOURCE s\r\nRUN xhost +far\r\n# far\r\nRUN rsh far xclock\r\n# near\r\nRUN tl5250 a\r\nSET R Y\r\n",
       [](KVTStartupFile& m) {
         KVTLinkedList rsh;
         m.getPgms(rsh, kCmdRun, kApplRsh);
         m.deleteAllRun();
         KVTElementList row;
         post(row, {{"KVT_SUB_5250*HOSTNAME", "b"}});
         m.setPgm(row, kCmdRun, kAppl5250);
         KVTLinkCursor c(rsh);
         for (c.setToFirst(); c.isValid(); c.setToNext()) {
           KVTElementList again;
           static_cast<KVTProgram*>(c.element())->getHTMLVars(again);
           m.setPgm(again, kCmdRun, kApplRsh);
           again.removeAll();
         }
       },
       "VERSION R3M0\r\nSOURCE s\r\nRUN xhost +far\r\n# far\r\nRUN rsh far xclock\r\n# near\r\nRUN tl5250 b\r\nSET R Y\r\n"},
      {"a last line without its line end", "VERSION R3M0\r\nSOURCE s\r\nSET R Y\r\nSET A 1",
       [](KVTStartupFile& m) { m.setEnv("B", "2", 0); }, "VERSION R3M0\r\nSOURCE s\r\nSET R Y\r\nSET A 1\r\nSET B 2\r\n"},
      {"a variable of envvars.kvt moves there", "VERSION R3M0\r\nSOURCE s\r\n# lang\r\nSET LANG DE_DE\r\nSET R Y\r\n",
       [](KVTStartupFile&) {}, "VERSION R3M0\r\nSOURCE s\r\n# lang\r\nSET R Y\r\n"},
      {"a variable set twice keeps the last place", "VERSION R3M0\r\nSOURCE s\r\nSET A 1\r\n# a\r\nSET A 2\r\nSET R Y\r\n",
       [](KVTStartupFile& m) { m.setEnv("A", "3", 0); }, "VERSION R3M0\r\nSOURCE s\r\n# a\r\nSET A 3\r\nSET R Y\r\n"},
      {"a file of an earlier release is written whole", "# old\r\nSET A 1\r\n",
       [](KVTStartupFile& m) { m.setEnv("A", "2", 0); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(kvt(c.text), &locale, kInetNames, nullptr);
    c.edit(model);
    KVTString out;
    const bool changes = model.editedStartupFile(out);
    if (c.written == nullptr) {
      ASSERT_TRUE(changes);
      EXPECT_EQ(str(out), str(model.buildStartupFile()));
    } else if (std::string(c.written) == kUnchanged) {
      EXPECT_FALSE(changes) << str(out);
    } else {
      EXPECT_TRUE(changes);
      EXPECT_EQ(str(out), c.written);
    }
  }
}

}  // namespace

namespace {

class KVTStartupFileEditTest : public startuptest::ElementTest {};

// The text a page writes after its edit of a file: the file as it stands when the model
// means what the file meant.
std::string edited(const std::string& text, void (*edit)(KVTStartupFile&)) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model(kvt(text), &locale, kInetNames, nullptr);
  edit(model);
  KVTString out;
  return model.editedStartupFile(out) ? str(out) : text;
}

// The RUN rows as the page posts them back, with one field of the first row changed.
void repostRun(KVTStartupFile& m, ApplType kind, const char* field, const char* value, bool dropFirst = false) {
  KVTLinkedList rows;
  m.getPgms(rows, kCmdRun, kind);
  m.deleteAllRun();
  KVTLinkCursor c(rows);
  bool first = true;
  for (c.setToFirst(); c.isValid(); c.setToNext(), first = false) {
    if (first && dropFirst) continue;
    KVTElementList posted;
    static_cast<KVTProgram*>(c.element())->getHTMLVars(posted);
    if (first && field != nullptr) static_cast<HTMLVariable*>(posted.elementWithKey(field))->value = value;
    m.setPgm(posted, kCmdRun, kind);
    posted.removeAll();
  }
}

// A file that sources nothing gains nothing the model would fill in for it (RUNWM, the
// Internet variables' NO): an edit writes the statement it changes, and that alone.
TEST_F(KVTStartupFileEditTest, AnEditOfAFileWithoutSourceWritesOnlyWhatChanged) {
  const std::string text = "VERSION R3M0\r\nRUN tl5250 h2\r\n";
  EXPECT_EQ(edited(text, [](KVTStartupFile&) {}), text);
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, nullptr, nullptr); }), text);
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, "KVT_SUB_5250*HOSTNAME", "h3"); }),
            "VERSION R3M0\r\nRUN tl5250 h3\r\n");
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { m.setEnv("HTTP_PROXY", "p:80", 0); }),
            "VERSION R3M0\r\nSET HTTP_PROXY p:80\r\nRUN tl5250 h2\r\n");
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { m.setEnv("EDITOR", "vi", 0); }),
            "VERSION R3M0\r\nSET EDITOR vi\r\nRUN tl5250 h2\r\n");
}

// A statement with continuation lines is one statement: read as one line, kept byte for
// byte while it means the same, rewritten whole in its place when a field changes and
// removed whole; written by the model, no line of it ends in a backslash.
TEST_F(KVTStartupFileEditTest, ContinuationLinesBelongToTheirStatement) {
  const std::string text = "VERSION R3M0\r\nSOURCE s\r\nRUN tl5250 hostU \\\r\n  -title \"Cont\"\r\nRUN tl5250 other\r\n";
  {
    KVTString env;
    KVTLocaleFile locale(kScopeSystem, env, nullptr);
    KVTStartupFile model(kvt(text), &locale, kInetNames, nullptr);
    KVTLinkedList rows;
    model.getPgms(rows, kCmdRun, kAppl5250);
    ASSERT_EQ(rows.numberOfElements(), 2);
    KVTLinkCursor c(rows);
    c.setToFirst();
    const auto& first = *static_cast<KVTProgram*>(c.element());
    EXPECT_EQ(var(first, "KVT_SUB_5250*TITLE"), "Cont");
    EXPECT_EQ(var(first, "KVT_SUB_5250*PARMS"), "");
  }
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, nullptr, nullptr); }), text);
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, "KVT_SUB_5250*TITLE", "NewT"); }),
            "VERSION R3M0\r\nSOURCE s\r\nRUN tl5250 hostU -title \"NewT\"\r\nRUN tl5250 other\r\n");
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, nullptr, nullptr, true); }),
            "VERSION R3M0\r\nSOURCE s\r\nRUN tl5250 other\r\n");
  // Parameters that end in a backslash never make the written line run on: they are
  // written escaped.
  EXPECT_EQ(edited(text, [](KVTStartupFile& m) { repostRun(m, kAppl5250, "KVT_SUB_5250*PARMS", "-x \\"); }),
            "VERSION R3M0\r\nSOURCE s\r\nRUN tl5250 hostU -title \"Cont\" -x \\\\\r\nRUN tl5250 other\r\n");
}

// The statements of the valid programs a text reads as (RUN, then MENUITEM), each
// without its last line end, and the lines it keeps as read.
std::vector<std::string> statementsOf(const std::string& text) {
  KVTString env;
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  KVTStartupFile model(kvt(text), &locale, kInetNames, nullptr);
  KVTLinkedList programs;
  model.getPgms(programs);
  std::vector<std::string> out;
  KVTLinkCursor c(programs);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    auto* pgm = static_cast<KVTProgram*>(c.element());
    if (pgm->isValid() != 1) continue;
    const std::string statement = str(pgm->buildCommand());
    out.push_back(statement.substr(0, statement.size() - 2));
  }
  return out;
}

// The RUN page's save of its 5250 and remote rows as they were shown, with the field of
// the first row that has it changed: ticked boxes only are posted.
void repostRows(KVTStartupFile& m, const char* field, const char* value) {
  std::vector<KVTElementList> rows;
  std::vector<ApplType> kinds;
  for (ApplType kind : {kAppl5250, kApplRsh}) {
    KVTLinkedList list;
    m.getPgms(list, kCmdRun, kind);
    KVTLinkCursor c(list);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      KVTElementList& row = rows.emplace_back();
      KVTElementCursor v(static_cast<KVTProgram*>(c.element())->getHTMLVars());
      for (v.setToFirst(); v.isValid(); v.setToNext()) {
        auto* shown = static_cast<HTMLVariable*>(v.element());
        if (shown->value != "NO") row.add(new HTMLVariable(shown->name, shown->value));
      }
      kinds.push_back(kind);
    }
  }
  m.deleteAllRun();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* typed = field != nullptr ? static_cast<HTMLVariable*>(rows[i].elementWithKey(field)) : nullptr;
    if (typed != nullptr) {
      typed->value = value;
      field = nullptr;
    }
    m.setPgm(rows[i], kCmdRun, kinds[i]);
  }
}

// A continuation mark takes in only a line of its statement: a blank line, a line that
// begins a statement (a keyword, or the comment mark) and the end of the text end it,
// and the statement means what it means without that mark.
TEST_F(KVTStartupFileEditTest, AContinuationEndsAtABlankLineOrTheNextStatement) {
  const struct {
    const char* text;
    std::vector<std::string> statements;
  } cases[] = {
      {"RUN tl5250 h6 \\\r\nRUN tl5250 added\r\n", {"RUN tl5250 h6", "RUN tl5250 added"}},
      {"RUN rsh rhost /bin/prog \\\r\n\r\nRUN tl5250 h7\r\n", {"RUN rsh rhost /bin/prog", "RUN tl5250 h7"}},
      {"RUN rsh rhost /bin/prog \\\r\n \t \r\n-x\r\n", {"RUN rsh rhost /bin/prog"}},
      {"RUN java -classpath /x \\\r\nC \\\r\nRUN tl5250 h\r\n",
       {"RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC", "RUN tl5250 h"}},
      {"RUN java -classpath /x \\\r\nC \\\r\nSET A 1\r\nRUN tl5250 h\r\n",
       {"RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC", "RUN tl5250 h"}},
      // Without its class line the java statement is none the page can show.
      {"RUN java -classpath /x \\\r\n\r\nC\r\n", {}},
      {"MENUITEM \"m\" rsh far xclock \\\n! note\nMENUITEM \"n\" tl5250 h \\\n!x\n",
       {"MENUITEM \"m\" rsh far xclock", "MENUITEM \"n\" tl5250 h"}},
      {"RUN tl5250 h \\\nVERSION R3M0\nRUN tl5250 g \\\nSOURCE s\n", {"RUN tl5250 h", "RUN tl5250 g"}},
      // A line of the statement is taken in: a switch, an argument, an indented word.
      {"RUN tl5250 h \\\r\n  -title \"T\"\r\n", {"RUN tl5250 h -title \"T\""}},
      {"RUN java -classpath /x \\\r\nC \\\r\n  a1 a2\r\n",
       {"RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC \\\r\na1 a2"}},
      {"RUN \\\ntl5250 h \\\nrun\n", {"RUN tl5250 h run"}},
      // An escaped backslash ends the line; a mark after one leaves it escaped.
      {"RUN tl5250 h -x\\\\\nRUN tl5250 g \\\\ \\\n", {"RUN tl5250 h -x\\\\", "RUN tl5250 g \\\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(statementsOf(std::string("VERSION R3M0\r\n") + c.text), c.statements);
  }
}

// A statement is never written ending in a mark that would take in the next: a statement
// kept as it stood keeps its bytes while the line after it is the one it had, and loses
// only its mark (which joined nothing) once another comes to stand there. Each save
// reads back as the statements the model held.
TEST_F(KVTStartupFileEditTest, NoStatementIsWrittenEndingInAMarkThatTakesInTheNext) {
  static const auto addHost = [](KVTStartupFile& m, const char* host) {
    KVTElementList row;
    post(row, {{"KVT_SUB_5250*HOSTNAME", host}});
    m.setPgm(row, kCmdRun, kAppl5250);
    row.removeAll();
  };
  const struct {
    const char* what;
    const char* text;
    void (*edit)(KVTStartupFile&);
    const char* written;
    std::vector<std::string> statements;
  } cases[] = {
      {"a host added after a last line's mark", "VERSION R3M0\r\nRUN tl5250 h6 \\\r\n",
       [](KVTStartupFile& m) { addHost(m, "added"); }, "VERSION R3M0\r\nRUN tl5250 h6\r\nRUN tl5250 added\r\n",
       {"RUN tl5250 h6", "RUN tl5250 added"}},
      {"... without a line end", "VERSION R3M0\nRUN tl5250 h6\\",
       [](KVTStartupFile& m) { addHost(m, "added"); }, "VERSION R3M0\nRUN tl5250 h6\nRUN tl5250 added\n",
       {"RUN tl5250 h6", "RUN tl5250 added"}},
      {"a mark after an escaped backslash", "VERSION R3M0\r\nRUN tl5250 h6 -x\\\\ \\\r\n",
       [](KVTStartupFile& m) { addHost(m, "added"); },
       "VERSION R3M0\r\nRUN tl5250 h6 -x\\\\\r\nRUN tl5250 added\r\n", {"RUN tl5250 h6 -x\\\\", "RUN tl5250 added"}},
      {"a java statement's last line", "VERSION R3M0\r\nRUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC \\ \\\r\n",
       [](KVTStartupFile& m) { addHost(m, "added"); },
       "VERSION R3M0\r\nRUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC\r\nRUN tl5250 added\r\n",
       {"RUN java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC", "RUN tl5250 added"}},
      {"a statement the model keeps as read", "VERSION R3M0\r\nRUN tl5250 h\r\nRUN other x \\\r\n",
       [](KVTStartupFile& m) { addHost(m, "added"); },
       "VERSION R3M0\r\nRUN tl5250 h\r\nRUN tl5250 added\r\nRUN other x \\\r\n", {"RUN tl5250 h", "RUN tl5250 added"}},
      {"the remote program changed across a blank line", "VERSION R3M0\r\nRUN rsh rhost /bin/prog \\\r\n\r\nRUN tl5250 h7\r\n",
       [](KVTStartupFile& m) { repostRows(m, "KVT_SUB_RSH*PROGRAM", "/bin/prog2"); },
       "VERSION R3M0\r\nRUN rsh rhost /bin/prog2\r\n\r\nRUN tl5250 h7\r\n", {"RUN rsh rhost /bin/prog2", "RUN tl5250 h7"}},
      {"the session after it changed", "VERSION R3M0\r\nRUN rsh rhost /bin/prog \\\r\n\r\nRUN tl5250 h7\r\n",
       [](KVTStartupFile& m) { repostRows(m, "KVT_SUB_5250*HOSTNAME", "h8"); },
       "VERSION R3M0\r\nRUN rsh rhost /bin/prog\r\n\r\nRUN tl5250 h8\r\n", {"RUN rsh rhost /bin/prog", "RUN tl5250 h8"}},
      {"the session after it removed", "VERSION R3M0\r\nRUN tl5250 h6 \\\r\nRUN tl5250 h7\r\n! end\r\n",
       [](KVTStartupFile& m) {
         m.deleteAllRun();
         addHost(m, "h6");
       },
       "VERSION R3M0\r\nRUN tl5250 h6\r\n! end\r\n", {"RUN tl5250 h6"}},
      // While the line after it stays, so does the mark, byte for byte.
      {"another statement changed", "VERSION R3M0\r\nSET A 1\r\nRUN tl5250 h6 \\\r\n\r\nRUN tl5250 h7\r\n",
       [](KVTStartupFile& m) { m.setEnv("A", "2", 0); },
       "VERSION R3M0\r\nSET A 2\r\nRUN tl5250 h6 \\\r\n\r\nRUN tl5250 h7\r\n", {"RUN tl5250 h6", "RUN tl5250 h7"}},
      {"nothing changed", "VERSION R3M0\r\nRUN tl5250 h6 \\\r\nRUN tl5250 h7 \\\r\n",
       [](KVTStartupFile& m) { repostRun(m, kAppl5250, nullptr, nullptr); },
       "VERSION R3M0\r\nRUN tl5250 h6 \\\r\nRUN tl5250 h7 \\\r\n", {"RUN tl5250 h6", "RUN tl5250 h7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string written = edited(c.text, c.edit);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(statementsOf(written), c.statements);
  }
}

// Saved twice, a text gives what it gave the first time: continuation lines of every
// kind of statement, switches the rows' lists cannot show as one value, values taken for
// a switch's.
TEST_F(KVTStartupFileTest, SavingAgainWritesWhatTheFirstSaveWrote) {
  const char* const cases[] = {
      "RUN tl3270 h -cols 73 -port -rows x -rows 43",
      "RUN tl3270 h -cols 80 -geometry -rows x -rows 43",
      "RUN tl3270 h foo -cols",
      "RUN tl3270 h -port 23 x -port -cols 80 -rows 24",
      "RUN tl5250 h2 -noimages -wide -images -x",
      "RUN tl5250 h foo -wide",
      "RUN tl5250 h -image enable -image weird x",
      "RUN tl5250 hostU \\\n  -title \"Cont\"\nSET EDITOR vi",
      "RUN \\\ntl5250 h\nRUN tl5250 \\",
      "MENUITEM \"m\" rsh far \\\n xclock\n# tail \\",
      "RUN tl5250 h \\\\",
      "RUN tl5250 h \\\\\\\nRUN tl5250 g",
      "RUN tl3270 h -cols 80 -port\\\\\\\\ -rows x -rows 43",
      "RUN rsh far xclock a\\\nRUN tl5250 g",
      // A general variable's value the page does not offer, kept as read.
      "SET KVT_HIDE maybe \"\"",
      "SET KVT_LOCK \"a b\\\\\"",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const std::string once = rewritten(std::string("VERSION R3M0\n") + c + "\n");
    EXPECT_EQ(rewritten(once), once);
  }
}

}  // namespace
