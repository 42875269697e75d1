// TLConfigdCgi is the page base of every page that shows or changes terminal
// hardware preferences: the Java VM pages (tl_java_cgi.h), the hardware and
// printer pages (tl_term_cgi.h) and the terminal-settings program's page.
// It adds to the framework's common page:
//  - processFormInput: the posted form, every hidden field the hardware pages
//    carry (scope and update object included) and the framework's access check
//    of the edited object, read on get pages and write on set pages;
//  - loadPreferences: the hardware preference files of the page's scope loaded
//    into a TerminalPreferenceGroup, every failure an error page;
//  - value access at the page's scope (the system values at SYSTEM, the scope
//    file's values elsewhere), so derived pages never ask which file holds one;
//  - the error pages of the model's result codes and of the terminals'
//    name-resolver file.
// A scope a page cannot handle is refused ("KVT7002" naming "KVT_TAG_SCOPE")
// before any file is touched. The page object lives on the stack of the
// program's main for one request and opens no file itself.
#pragma once

#include <initializer_list>
#include <vector>

#include "pages/framework/tl_common_cgi.h"

class TerminalPreferenceGroup;

class TLConfigdCgi : public TLCommonCGI {
 public:
  TLConfigdCgi();
  ~TLConfigdCgi() override;

  void processFormInput() override;
  // Calls the virtual setHtmlTemplate: the model finds its files by scope.
  void setFiles();

  static void stripPrefix(KVTString& out, const KVTString& text, const KVTString& prefix);
  // Loads the scope's files (SYSTEM, a terminal, a user or a group); nothing at
  // GENERAL. Every failure ends in an error page.
  void loadPreferences(TerminalPreferenceGroup& group);
  // The view's load: reads the one file whose values the page's scope shows
  // (the system file at SYSTEM, else the scope's own file) without creating,
  // locking or keeping anything open; a missing file reads as no values.
  void readPreferences(TerminalPreferenceGroup& group);
  // The file readPreferences reads for the page's scope.
  KVTString scopeFilePath() const;
  // A path as the file layer takes it: through the job-to-code converter, if any.
  KVTString jobPath(KVTString path) const;
  // What the page shows, whose fingerprint its form carries (tl_mgr_cgi.h): the
  // statements of the scope file (as readPreferences or loadPreferences read it into
  // group) that set the preferences in shownNames, and hosts.kvt whole when
  // showsHostsFile. Another page's statements in the same file do not count.
  KVTString shownState(const TerminalPreferenceGroup& group) const;
  // shownNames of the fields that the form of templateText posting to program offers
  // (OfferedFields): each preference by its name, a table by the table's name; and
  // showsHostsFile when it offers the host-table switch "KVT_TAG_HOST_CONFIG".
  void noteShownFields(const KVTString& templateText, const char* program);
  // A save's check, under the hold of the group's files it loaded and before it writes:
  // true, with the files let go unwritten and settingsChangedMeanwhile set, when what
  // the page shows changed since the form was shown.
  bool changedSinceShown(TerminalPreferenceGroup& group);
  // The same check before loadPreferences, which makes a user's or group's missing
  // file: true (nothing made) when the form was shown from a file that is gone. A save
  // whose check passes here checks again under the hold (changedSinceShown).
  bool staleBeforeLoading();
  std::vector<KVTString> shownNames;
  bool showsHostsFile = false;
  void getPrefValue(TerminalPreferenceGroup& group, KVTString& name, KVTString& value);
  void getPrefColumnValue(TerminalPreferenceGroup& group, KVTString& table, KVTString& row,
                          KVTString& column, KVTString& value);
  // The group's own result (1 set, 0 refused) is passed on.
  int setPrefValue(TerminalPreferenceGroup& group, KVTString& name, KVTString& value);
  int setPrefColumnValue(TerminalPreferenceGroup& group, KVTString& table, KVTString& row,
                         KVTString& column, KVTString& value);
  // The error page of a model result code; the group's files are closed first.
  [[noreturn]] void handleGroupError(TerminalPreferenceGroup& group, int code, int rc);
  // A save program takes only the fields of the page it served: reads the
  // template the view serves (viewTemplate, a path as htmlFileName takes it) and
  // refuses ("KVT7002" naming the field, before anything is loaded) a posted
  // preference field, or one of pageTags, that the template's form posting to
  // program does not offer, and a post that holds none of the form's preference
  // or pageTags fields (naming the form's first field): such a post is not the
  // page's form. Notes what the page shows from the same form (noteShownFields).
  void takeOnlyOfferedFields(const KVTString& viewTemplate, const char* program,
                             std::initializer_list<const char*> pageTags);
  // The texts a rewrite would give the loaded files, for telling whether a save
  // changed anything: a save that did not writes nothing.
  static KVTString composedTexts(const TerminalPreferenceGroup& group);
  // "KVT7022" naming "tessel/prodbase/configs/hosts.kvt".
  [[noreturn]] void handleNameResolverError(int code, int rc);
  // 1 for a name that begins with "KVT_" and not with "KVT_TAG_".
  int isPreference(const KVTString& name) const;
  // Refuses (KVT7002 naming "KVT_TAG_SCOPE") a scope the page has no page for.
  void requireScope(bool systemOk, bool terminalOk, bool userOk, bool groupOk);
  // The hidden fields of the hardware pages, in their order: the sign-on state,
  // the scope and its object, the server reference and the client type.
  void appendPageHiddenVariables();
  // The edited terminal: the first blank-delimited word of the update object.
  KVTString terminalName() const;

  static constexpr const char* kHostsFile = "tessel/prodbase/configs/hosts.kvt";

  // A posted value holding a character that the page's code page, and so the
  // hardware file, lacks is not refused by takeOnlyOfferedFields: it notes the first
  // such field (noteRefusedCharacter, naming scopeFilePath as the file), and the save page
  // shows its form again as typed, with the framework's notice, and writes nothing.
  // So it does for every other value the page refuses; the form shows the refused
  // field's value as it was typed.

  const KVTString fieldPrefix;
  const KVTString subPrefix;
  const KVTString tagFieldPrefix;
  const KVTString underscore;
  const KVTString hyphen;
  const KVTString defaultWord;
  const KVTString emptyText;
  const KVTString comma;
  const KVTString allWord;
  const KVTString noneWord;
  const KVTString selectedWord;

 protected:
  // 1 on set pages: the access check is for writing the edited object.
  int writesObject = 0;
  // Ends the request with messageId naming file, the diagnostic built from rc.
  [[noreturn]] void refuseFile(const char* messageId, const KVTString& file, int rc);

 private:
};
