// End-to-end: two administrators at work on the same settings, on every page that
// saves. A and B open the same page; A changes one field and saves; B changes
// another and saves the form B was shown. B's save writes nothing (A's change stays
// byte for byte), says that the settings were changed meanwhile, and shows the page
// again with the current values, A's among them; saved from there, both changes stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/kvt_lock_holder.h"
#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kNotice[] = "These settings changed since this page was opened.";

struct SavePage {
  const char* name;
  const char* client;      // "KVT_TAG_CLIENT"
  const char* view;        // the program that shows the page
  const char* save;        // the program its form posts to
  const char* file;        // below the user's folder: the file both saves write
  const char* submit;      // "KVT_TAG_SUBMIT" of a save, or null
  const char* fieldA;      // A's change
  const char* valueA;
  const char* fieldB;      // B's change
  const char* valueB;
};

// Each page of user bob, opened by the administrator alice in two sessions.
const SavePage kPages[] = {
    {"5250 preferences", "TL5250", "kvtcgpgt.exe", "kvtcgpst.exe", "TL5250/pref", nullptr,
     "KVT_TL5250*Font", "a-font", "KVT_TL5250*Port", "2323"},
    {"Internet connection", "INET", "kvtcgsgt.exe", "kvtcgsst.exe", "startup.kvt", nullptr,
     "KVT_INET_FULL_NAME", "Alice A", "KVT_INET_HTTP_PROXY", "proxy:8080"},
    {"startup programs", "RUN", "kvtcgsgt.exe", "kvtcgsst.exe", "startup.kvt", "1",
     "KVT_SUB_5250*HOSTNAME_1", "as400a", "KVT_SUB_3270*HOSTNAME_1", "mainframe"},
    {"language", "LANG", "kvtcglgt.exe", "kvtcglst.exe", "envvars.kvt", nullptr,
     "KVT_TAG_LANG", "DE_DE", "KVT_TAG_LC_MESSAGES", "JA_JP"},
    {"terminal hardware", "TERMINAL", "kvtcgtgt.exe", "kvtcgtst.exe", "bob.tlu", nullptr,
     "KVT_unit_initial_locale", "DE_DE", "KVT_unit_keyboard_language", "JA_JP"},
    {"Java virtual machine", "JVMAV", "kvtcgjgt.exe", "kvtcgjst.exe", "bob.tlu", nullptr,
     "KVT_JVM_VERBOSE", "YES", "KVT_JVM_GCVERBOSE", "YES"},
};

class ConcurrentSaveWebTest : public WebPageTest {
 protected:
  // A user's startup or language save makes the system files it sources when they are
  // missing: they go too, so the tests after these find the tree as it was.
  void removeScopeFiles() override {
    fs::remove_all(userbase() + "/users/bob");
    for (const char* name : {"startup.kvt", "envvars.kvt"}) fs::remove(userbase() + "/SysDef/" + name);
  }

  std::string cgi(const char* program) const { return std::string("/tesquill/cgi-bin/") + program; }
  Response open(const SavePage& p) {
    return server_.post(cgi(p.view), pageRequest(server_, kAlice, p.client, "USER", "bob"), kAlice.name,
                        kAlice.password);
  }
  Form formShown(const SavePage& p, const std::string& page) {
    Form form = formOf(page, p.save);
    return p.submit != nullptr ? with(form, "KVT_TAG_SUBMIT", p.submit) : form;
  }
  Response save(const SavePage& p, const Form& form) {
    return server_.post(cgi(p.save), form, kAlice.name, kAlice.password);
  }
};

TEST_F(ConcurrentSaveWebTest, AStaleFormNeverUndoesAnotherSave) {
  for (const SavePage& p : kPages) {
    SCOPED_TRACE(p.name);
    removeScopeFiles();
    const std::string file = userbase() + "/users/bob/" + p.file;
    const Response pageOfA = open(p);
    const Response pageOfB = open(p);
    ASSERT_EQ(pageOfB.status, 200);
    Form formOfA = formShown(p, pageOfA.body);
    Form formOfB = formShown(p, pageOfB.body);
    ASSERT_NE(valueIn(formOfB, "KVT_TAG_FILESTATE"), "<none>") << pageOfB.body;

    const Response savedA = save(p, with(formOfA, p.fieldA, p.valueA));
    EXPECT_EQ(savedA.body.find(kNotice), std::string::npos) << savedA.body;
    const FileState afterA = stateOf(file);
    ASSERT_TRUE(afterA.exists);

    const Response savedB = save(p, with(formOfB, p.fieldB, p.valueB));
    EXPECT_EQ(savedB.status, 409) << "a conflict with the save made since";
    EXPECT_TRUE(stateOf(file) == afterA) << "A's save is kept byte for byte";
    EXPECT_NE(savedB.body.find(kNotice), std::string::npos) << savedB.body;
    EXPECT_EQ(savedB.body.find("Saved"), std::string::npos) << savedB.body;
    EXPECT_EQ(savedB.body.find("<!DOCTYPE"), savedB.body.rfind("<!DOCTYPE")) << "one page";
    const Form current = formShown(p, savedB.body);
    EXPECT_EQ(valueIn(current, p.fieldA), p.valueA) << savedB.body;

    // Saved again from the page it was shown now, B's change joins A's.
    const Response again = save(p, with(current, p.fieldB, p.valueB));
    EXPECT_EQ(again.body.find(kNotice), std::string::npos) << again.body;
    const Form both = formShown(p, open(p).body);
    EXPECT_EQ(valueIn(both, p.fieldA), p.valueA);
    EXPECT_EQ(valueIn(both, p.fieldB), p.valueB);
  }
}

// The stale form is answered as such before any of its values is checked: A's form
// still holds the port the file held when A opened it (99999, beyond the field's
// range, kept while untouched), and B has set it to 23 since. A changes the 5250 host
// and saves: the conflict (409), never a refusal of a port A did not type.
TEST_F(ConcurrentSaveWebTest, AStaleFormIsAnsweredBeforeAnyFieldIsChecked) {
  const SavePage p{"startup programs", "RUN", "kvtcgsgt.exe", "kvtcgsst.exe", "startup.kvt", "1",
                   "KVT_SUB_5250*HOSTNAME_1", "h2", "KVT_SUB_3270*PORT_1", "23"};
  removeScopeFiles();
  const std::string file = userbase() + "/users/bob/" + p.file;
  writeBytes(file, ucs2("VERSION R3M0\r\nRUN tl3270 m -port 99999\r\nRUN tl5250 h\r\n"));
  const Form formOfA = formShown(p, open(p).body);
  const Form formOfB = formShown(p, open(p).body);
  ASSERT_EQ(valueIn(formOfA, p.fieldB), "99999");

  const Response savedB = save(p, with(formOfB, p.fieldB, p.valueB));
  ASSERT_EQ(savedB.status, 200) << savedB.body;
  const FileState afterB = stateOf(file);
  ASSERT_NE(afterB.bytes.find(ucs2("-port 23").substr(2)), std::string::npos);

  const Response savedA = save(p, with(formOfA, p.fieldA, p.valueA));
  EXPECT_EQ(savedA.status, 409) << savedA.body;
  EXPECT_NE(savedA.body.find(kNotice), std::string::npos) << savedA.body;
  EXPECT_EQ(savedA.body.find("cannot take"), std::string::npos) << savedA.body;
  EXPECT_TRUE(stateOf(file) == afterB);
  EXPECT_EQ(valueIn(formShown(p, savedA.body), p.fieldB), p.valueB) << savedA.body;
}

// A change made to the file by hand after the page was opened counts as well; a form
// that carries no fingerprint of what it was shown from is not taken.
TEST_F(ConcurrentSaveWebTest, AFileChangedByHandOrAFormWithoutItsStateWritesNothing) {
  const SavePage& p = kPages[0];
  const std::string file = userbase() + "/users/bob/" + p.file;
  writeBytes(file, ucs2("TL5250*Port: 99\n"));
  const Form form = with(formShown(p, open(p).body), p.fieldA, p.valueA);
  writeBytes(file, ucs2("TL5250*Port: 98\n"));
  const FileState byHand = stateOf(file);
  Response saved = save(p, form);
  EXPECT_NE(saved.body.find(kNotice), std::string::npos) << saved.body;
  EXPECT_EQ(valueIn(formShown(p, saved.body), p.fieldB), "98");
  EXPECT_TRUE(stateOf(file) == byHand);

  for (const char* state : {"", "0123", "<none>"}) {
    SCOPED_TRACE(state);
    const Form fresh = with(formShown(p, open(p).body), p.fieldA, p.valueA);
    Response refused = save(p, std::string(state) == "<none>" ? without(fresh, "KVT_TAG_FILESTATE")
                                                              : with(fresh, "KVT_TAG_FILESTATE", state));
    EXPECT_NE(refused.body.find("KVT7002"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("KVT_TAG_FILESTATE"), std::string::npos) << refused.body;
    EXPECT_TRUE(stateOf(file) == byHand);
  }
}

// Pages that share a file, each saved by the same administrator from a form opened
// before the other page's save: the second save is not refused, and both changes stay.
// A page's form stands for what the page shows of the file, not for the whole file.
struct SharingPage {
  const char* name;
  const char* client;
  const char* view;
  const char* save;
  const char* submit;
  Form change;  // the change made on the page; its first field is looked for after
};

const SharingPage kEnvVars{"environment variables", "SET", "kvtcgsgt.exe", "kvtcgsst.exe", "1",
                           {{"KVT_SUB_ENV*NAME_1", "EDITOR"}, {"KVT_SUB_ENV*SETTING_1", "vi"}}};
const SharingPage kMenu{"menu entries", "MENUITEM", "kvtcgsgt.exe", "kvtcgsst.exe", "1",
                        {{"KVT_SUB_5250*MENULABEL_1", "Mail"}, {"KVT_SUB_5250*HOSTNAME_1", "mail"}}};
const SharingPage kPrograms{"startup programs", "RUN", "kvtcgsgt.exe", "kvtcgsst.exe", "1",
                            {{"KVT_SUB_5250*HOSTNAME_1", "as400a"}}};
const SharingPage kInternet{"Internet", "INET", "kvtcgsgt.exe", "kvtcgsst.exe", nullptr,
                            {{"KVT_INET_FULL_NAME", "Alice A"}}};
const SharingPage kLanguage{"language", "LANG", "kvtcglgt.exe", "kvtcglst.exe", nullptr,
                            {{"KVT_TAG_LANG", "DE_DE"}}};
const SharingPage kHardware{"terminal hardware", "TERMINAL", "kvtcgtgt.exe", "kvtcgtst.exe", nullptr,
                            {{"KVT_unit_initial_locale", "DE_DE"}}};
const SharingPage kPrinters{"printers", "PRINTER", "kvtcgtgt.exe", "kvtcgtst.exe", "1",
                            {{"KVT_print_lpr_servers__server_1", "lp1.example"}}};
const SharingPage kJava{"Java virtual machine", "JVMAV", "kvtcgjgt.exe", "kvtcgjst.exe", nullptr,
                        {{"KVT_JVM_VERBOSE", "YES"}}};

TEST_F(ConcurrentSaveWebTest, PagesSharingAFileDoNotStopEachOther) {
  const std::pair<const SharingPage&, const SharingPage&> pairs[] = {
      {kEnvVars, kMenu},     {kPrograms, kInternet}, {kLanguage, kInternet},
      {kHardware, kPrinters}, {kPrinters, kJava},     {kJava, kHardware},
  };
  auto open = [&](const SharingPage& p) {
    return server_.post(cgi(p.view), pageRequest(server_, kAlice, p.client, "USER", "bob"), kAlice.name,
                        kAlice.password);
  };
  auto changed = [&](const SharingPage& p, const Response& page) {
    Form form = formOf(page.body, p.save);
    if (p.submit != nullptr) form = with(form, "KVT_TAG_SUBMIT", p.submit);
    for (const auto& [field, value] : p.change) form = with(form, field, value);
    return form;
  };
  auto shows = [&](const SharingPage& p) {
    const auto& [field, value] = p.change.front();
    return valueIn(formOf(open(p).body, p.save), field) == value;
  };
  for (const auto& [first, second] : pairs) {
    for (bool fileExists : {false, true}) {
      SCOPED_TRACE(std::string(first.name) + ", then " + second.name + (fileExists ? ", files made" : ""));
      removeScopeFiles();
      if (fileExists) {
        // Both pages saved once before, with nothing changed: the files exist.
        for (const SharingPage* p : {&first, &second}) {
          Form form = formOf(open(*p).body, p->save);
          if (p->submit != nullptr) form = with(form, "KVT_TAG_SUBMIT", p->submit);
          ASSERT_EQ(server_.post(cgi(p->save), form, kAlice.name, kAlice.password).status, 200);
        }
      }
      const Response secondShown = open(second);
      const Response firstSaved =
          server_.post(cgi(first.save), changed(first, open(first)), kAlice.name, kAlice.password);
      EXPECT_EQ(firstSaved.body.find(kNotice), std::string::npos) << firstSaved.body;
      const Response secondSaved =
          server_.post(cgi(second.save), changed(second, secondShown), kAlice.name, kAlice.password);
      EXPECT_EQ(secondSaved.status, 200);
      EXPECT_EQ(secondSaved.body.find(kNotice), std::string::npos) << secondSaved.body;
      EXPECT_EQ(secondSaved.body.find("KVT7002"), std::string::npos) << secondSaved.body;
      EXPECT_TRUE(shows(first)) << "the first page's change stays";
      EXPECT_TRUE(shows(second)) << "the second page's change is saved";
    }
  }
}

// What a page shows, changed since its form was shown, still stops its save, though
// the page shares its file: the printers' row changed by hand in the hardware file.
TEST_F(ConcurrentSaveWebTest, AChangeToWhatThePageShowsStillStopsItsSave) {
  const std::string file = userbase() + "/users/bob/bob.tlu";
  auto open = [&](const SharingPage& p) {
    return server_.post(cgi(p.view), pageRequest(server_, kAlice, p.client, "USER", "bob"), kAlice.name,
                        kAlice.password);
  };
  // A first save that changes a value makes the user's file (an unchanged one makes none).
  Form form = with(with(formOf(open(kPrinters).body, kPrinters.save), "KVT_TAG_SUBMIT", "1"),
                   "KVT_print_access_control_enabled", "ALL");
  ASSERT_EQ(server_.post(cgi(kPrinters.save), form, kAlice.name, kAlice.password).status, 200);
  const Response shown = open(kPrinters);
  ASSERT_TRUE(stateOf(file).exists);
  // By hand: a printer row of the user's file.
  const std::string text = readBytes(file);
  writeBytes(file, text + "set print-lpr-servers[-1]={\"byhand.example\" \"raw\" \"ps\" nil nil nil nil nil "
                          "false false}\n");
  const FileState byHand = stateOf(file);
  form = with(with(formOf(shown.body, kPrinters.save), "KVT_TAG_SUBMIT", "1"), "KVT_print_lpr_servers__server_1",
              "lp1.example");
  const Response saved = server_.post(cgi(kPrinters.save), form, kAlice.name, kAlice.password);
  EXPECT_NE(saved.body.find(kNotice), std::string::npos) << saved.body;
  EXPECT_TRUE(stateOf(file) == byHand);
}

// The programs of the server started for these tests wait a short while for the
// settings lock: the wait, not its length, is what the tests hold up.
struct ShortLockWait {
  ShortLockWait() { ::setenv("KVT_LOCK_WAIT_MS", "300", 1); }
  ~ShortLockWait() { ::unsetenv("KVT_LOCK_WAIT_MS"); }
};

class LockedSaveWebTest : private ShortLockWait, public ConcurrentSaveWebTest {};

// A save that another writer of the settings (another save, the migration) holds up
// for its whole wait says so in words, on every page that saves: its own message and
// a status to try again, no internal error, and its form as typed; nothing is written,
// and the web server's error log names the lock.
TEST_F(LockedSaveWebTest, ASaveHeldUpByTheSettingsLockSaysSoInWords) {
  const std::string lock = userbase() + "/.kvt_settings.lock";
  // The lock file as the install or the first save makes it.
  if (!fs::exists(lock)) {
    ASSERT_EQ(save(kPages[0], formShown(kPages[0], open(kPages[0]).body)).status, 200);
  }
  struct stat owner {};
  ASSERT_EQ(::stat(lock.c_str(), &owner), 0);
  for (const SavePage& p : kPages) {
    SCOPED_TRACE(p.name);
    removeScopeFiles();
    const std::string file = userbase() + "/users/bob/" + p.file;
    const Form form = with(formShown(p, open(p).body), p.fieldA, p.valueA);
    const FileState before = stateOf(file);
    {
      // Held by the lock file's owner (the web account), as another save holds it.
      kvt::test::LockHolder holder(lock, {"the lock file's owner", owner.st_uid, owner.st_gid});
      ASSERT_TRUE(holder.held()) << holder.openError();
      const Response refused = save(p, form);
      EXPECT_EQ(refused.status, 503) << refused.body;
      EXPECT_NE(refused.body.find("Another save of the settings, or the migration, is under way"), std::string::npos)
          << refused.body;
      EXPECT_NE(refused.body.find("KVT7090"), std::string::npos) << refused.body;
      EXPECT_EQ(refused.body.find("KVT7501"), std::string::npos) << refused.body;
      EXPECT_EQ(refused.body.find("internal program error"), std::string::npos) << refused.body;
      // The page is the form again, holding what was typed, to be saved once more.
      EXPECT_EQ(valueIn(formShown(p, refused.body), p.fieldA), p.valueA) << refused.body;
      EXPECT_TRUE(stateOf(file) == before) << "nothing written";
    }
    EXPECT_NE(server_.errorLog().find("the settings lock " + std::string("tessel/userbase/.kvt_settings.lock")),
              std::string::npos)
        << server_.errorLog();
    // Once the other writer is done, the same form saves.
    const Response saved = save(p, form);
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  }
}

}  // namespace
}  // namespace kvt_web_test
