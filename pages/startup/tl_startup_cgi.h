// TLStartupCgi is the common base of the startup-settings pages (programs started
// at sign-on, menu entries, environment variables and Internet variables of one
// scope, all in the scope's "startup.kvt") and of the office-suite page. It adds
// to the language set page, whose envvars.kvt handling it inherits:
//  - the command type the page edits, from the posted "KVT_TAG_CLIENT"
//    (readCommandType: 1 SET, 2 RUN, 3 MENUITEM, 4 INET);
//  - the scope's startup file path (setStartupFile, for SYSTEM, GROUP and USER
//    scope; the edited object has passed the name rules in processFormInput) and
//    the page template by command type, scope and role (setStartupHtmlTemplate);
//  - the texts the pages work from: the shipped Internet-variable names, the
//    scope's startup file or, when it has none, the default text that sources
//    the level above (loadStartupContents), and the shipped startup file
//    (loadInstalledStartup). getStartupContents ends the request with the error
//    page of a failed load. Loading only reads: nothing is created or locked for
//    writing.
//
// The page owns localeModel and startupModel (null until a page builds them) and
// deletes them; the texts are held by value. The operations are virtual so a
// derived page (the office-suite page) can replace any of them.
#ifndef KVT_PAGES_STARTUP_TL_STARTUP_CGI_H_
#define KVT_PAGES_STARTUP_TL_STARTUP_CGI_H_

#include "pages/startup/tl_locale_set_cgi.h"
#include "pages/startup/startup_posted_form.h"

class KVTLocaleFile;
class KVTStartupFile;

// The startup command type of a page.
using StartupCommandType = unsigned char;
inline constexpr StartupCommandType kStartupSet = 1;
inline constexpr StartupCommandType kStartupRun = 2;
inline constexpr StartupCommandType kStartupMenuItem = 3;
inline constexpr StartupCommandType kStartupInet = 4;

class TLStartupCgi : public TLLocaleSetCgi {
 public:
  // Results of the loading steps (0 success); the file layer's own code goes to
  // the rc argument.
  enum StartupResult : int {
    kShippedOpen = 10,
    kShippedRead = 11,
    kShippedMissing = 14,
    kSystemCreateOpen = 20,
    kSystemCreateWrite = 22,
    kSystemCreateClose = 23,
    kScopeOpen = 30,
    kScopeRead = 31,
    kScopeWrite = 32,
    kScopeClose = 33,
    kInetOpen = 40,
    kInetRead = 41,
    kInetMissing = 44,
  };

  TLStartupCgi();
  ~TLStartupCgi() override;

  // Sets localeFileName (TLLocaleCgi::setLocaleFile) and startupFileName.
  virtual void setStartupFile();
  virtual void setStartupContents(const KVTString& text);
  // htmlFileName: the language directory + the page of command type and scope.
  virtual void setStartupHtmlTemplate();
  // commandType from "KVT_TAG_CLIENT" (upper-cased); anything else is refused.
  virtual void readCommandType();
  virtual int loadStartupContents(int& rc);
  virtual int loadInetVars(int& rc);
  virtual int loadInstalledStartup(int& rc);
  // 0 when the shipped startup file exists, else kShippedMissing.
  virtual int verifyShippedStartup(int& rc);
  // loadStartupContents, or the error page of its result.
  virtual void getStartupContents();
  // Builds the models from the scope's files when the page holds none yet (a set
  // page arrives with its models updated from the form).
  void buildModels();
  // buildModels, then reads the template and writes the page (TLStartupRender,
  // tl_startup_render.h).
  void renderHtml() override;
  // What the page of commandType shows of the models (KVTStartupFile::shownStatements):
  // its form's fingerprint is taken of it.
  KVTString shownStatements() const;
  // Every field of the startup pages, declared (from the startup fields' table, kvt_form_fields.h):
  // a row's program word, host or address is one word of its statement, a variable's
  // name a variable name; a title, menu label or class path is quoted text; the Java
  // properties are lines; a list takes the values it offers (a check box its "YES"); a
  // port, size or window geometry is a number within its range; the other parameters
  // and the Internet variables are free text.
  StoredAs storedAs(std::string_view field) const override;
  // The declarations the kinds are read from (a test holds the templates against them).
  static std::span<const DeclaredField> declaredFields();
  std::vector<KVTString> choicesOf(std::string_view field) const override;
  // A Java size by the unit posted beside it (javaSizeRange), else the declared range.
  [[nodiscard]] bool numberRangeOf(std::string_view field, long& least, long& most) const override;
  // A page of the startup file checks the posted values as the form is read, unless
  // it says otherwise (the set page checks them once it read the files).
  bool checksOnceRead() const override { return false; }

  // The page template's name for a command type, scope and role ("/strpgms.htm"),
  // or null for a scope that has none.
  static const char* templateOf(StartupCommandType type, TLMgrScope scope, int admin);

  KVTString startupFileName;
  KVTString startupContents;
  KVTString envVarText;
  KVTString inetVarNames;
  KVTString installedContents;
  KVTLocaleFile* localeModel = nullptr;
  KVTStartupFile* startupModel = nullptr;
  StartupCommandType commandType = 0;
  int sectionCount = 0;
  int rowCounts[10] = {};
  int countsToEmit = 0;
  // An entry of the posted form the page did not take: the page is shown again
  // with what was typed and says which entry, which field and why. Its field is
  // empty otherwise.
  StartupPostedForm::Refusal refused{};
  KVTString shippedStartupPath;
  KVTString systemStartupPath;
  KVTString inetVarsPath;
  KVTString selectEnd;
  KVTString prodSource;
  KVTString adminSource;
  KVTString groupSource;

 protected:
  friend class TLStartupRender;

  // Reads a whole shipped or scope startup file (the file must exist) into text:
  // 0, or openFailure / readFailure with the file layer's code in rc. A text that
  // does not convert ends the request with "KVT7052".
  int readStartupFile(const KVTString& path, KVTString& text, int& rc, int openFailure,
                      int readFailure);
  // 1 when the file at path exists.
  int startupFileExists(const KVTString& path);
  // The text a system startup file starts as while there is none: the shipped
  // file's variables, no programs, the general variables unset, sourcing the
  // shipped file. 0, or loadInstalledStartup's result with its code in rc.
  int systemDefaultContents(KVTString& text, int& rc);
};

#endif  // KVT_PAGES_STARTUP_TL_STARTUP_CGI_H_
