// TLLocaleSetCgi saves the language page and the user's-group page: it applies
// the posted fields that the environment-variable model names (the locale
// variables and GROUP as "KVT_TAG_" + name, the input-method variables as
// "KVT_SUB_OMRON*" + name; "DEFAULT" removes a value) to the scope's "envvars.kvt"
// and shows the framework's result page.
//
// Every posted field is checked before anything is written: a value holding CR,
// LF or NUL, or a GROUP that is not one of the user's groups, ends the request
// with the error page naming the field and leaves the file as it was. A save whose
// variables keep their meaning writes nothing; a changed one rewrites only the
// changed statements, each in its place (KVTLocaleFile::editedFileText). The edited
// user or group must exist before its folder is made. The read, change and write
// happen under the settings write lock (kvt_settings_lock.h), so two saves of one
// scope, from this page or the startup pages, never lose one another's changes. Under
// it, a save that would change the file, from a form
// shown before the statements the page shows changed (its "KVT_TAG_FILESTATE"),
// writes nothing and shows the view again with the current values and the notice
// KVT7058 (tl_mgr_cgi.h); a change to the file's other statements does not stop it.
//
// It is also the base of the startup-settings pages. Their set page writes the
// scope's envvars.kvt and startup.kvt together through work files (all or none,
// TLStartupSetCgi::saveScopeFiles), and uses writeLocaleFile only to put back the
// envvars.kvt it replaced when the startup file then fails.
#ifndef KVT_PAGES_STARTUP_TL_LOCALE_SET_CGI_H_
#define KVT_PAGES_STARTUP_TL_LOCALE_SET_CGI_H_

#include "foundation/kvt_settings_lock.h"
#include "pages/framework/declared_fields.h"
#include "pages/startup/tl_locale_cgi.h"

class KvtFile;

class TLLocaleSetCgi : public TLLocaleCgi {
 public:
  TLLocaleSetCgi();
  ~TLLocaleSetCgi() override;

  // The whole request as kvtcglst.exe serves it.
  void serveRequest();

  // Checks the posted fields, then reads, changes and rewrites the scope's file;
  // ends the request with the error page on any failure.
  void updateLocale();
  // Writes text as the whole content of localeFileName with the scope's owner: 1
  // on success, 0 with the file layer's code in rc (the file is then unchanged).
  int writeLocaleFile(int& rc, KVTString& text);

  // Opens localeFileName for reading and writing (made with its folders and the
  // scope's owner when missing; localeFileExisted tells), holding the write lock, and
  // reads its text. The file object, or null with the file layer's code in rc.
  KvtFile* openLocaleForUpdate(KVTString& text, int& rc);
  // Runs the one check of what a save takes once the file is read (a value posted back
  // as the page showed it stays as it stands), then checks the GROUP a user chose.
  void checkPostedLocaleFields();
  // The kinds of the language page's fields: a locale name is a word, a port a number,
  // GROUP a group's name, the input-method server free text; each also takes DEFAULT.
  StoredAs storedAs(std::string_view field) const override;
  // The declarations the kinds are read from (a test holds the templates against them).
  static std::span<const DeclaredField> declaredFields();
  std::vector<KVTString> choicesOf(std::string_view field) const override;
  // A port is one of 1 to 65535.
  [[nodiscard]] bool numberRangeOf(std::string_view field, long& least, long& most) const override;
  bool checksOnceRead() const override { return true; }
  // Ends the request when the edited object does not exist (USER and GROUP scope).
  void verifyEditedObject();
  // Notes group refused (a choice the page did not offer) unless it is one of the
  // edited user's groups: the page comes back, field named; a failure to list them is
  // the error page "KVT7023".
  void requireUsersGroup(const KVTString& group, const KVTString& field);

 protected:
  // Held from reading the scope's files to replacing them.
  KvtSettingsLock settingsLock;
  // Whether the file openLocaleForUpdate opened existed before.
  int localeFileExisted = 0;
};

#endif  // KVT_PAGES_STARTUP_TL_LOCALE_SET_CGI_H_
