// TLStartupSetCgi is the page behind kvtcgsst.exe: it takes the posted form of a
// startup-settings page (programs started at sign-on, menu entries, environment
// variables or Internet variables of one scope) and either applies it to the
// scope's models and shows the same page again ("KVT_TAG_SUBMIT" 2, Apply: nothing
// is written) or saves it ("KVT_TAG_SUBMIT" 1, and every Internet-variable page)
// and shows the set-up page.
//
// A request runs processFormInput, setFiles, updateStartup and renderSetHtml
// (serveRequest does all of them). updateStartup builds the scope's environment
// model (envvars.kvt) and startup model (startup.kvt), empties the list the page
// replaces, applies the posted rows and fields (a row whose "Remove" box,
// "KVT_SUB_<kind>*REMOVE_<row>", is ticked is left out) and keeps the SOURCE
// statement the scope's file holds, or lacks; only the system menu page's box
// changes it (setupSourceString).
//
// Nothing is written before every check has passed: a posted value bound for the
// files that holds CR, LF or NUL (the Java properties keep the line breaks that
// separate them), a row field without its row number, or a GROUP that is not one of
// the user's groups ends the request with the error page naming the field. An
// entry the file cannot hold (an environment row whose name is not a name, a row
// value the program kind refuses) brings the page back instead, with every row as
// typed and a notice naming the entry, its field and what is wrong. A
// save holds the settings write lock (kvt_settings_lock.h) from reading the
// two files to replacing them, so a second save of the scope starts from the first
// one's result, and replaces the files whose statements change together: the new
// texts go to work files first, and only when all are ready are they put in place; a
// failure leaves the stored files as they were. A file whose statements keep their
// meaning is not written (an unchanged save writes nothing), and a changed one keeps
// every line it does not change where it stood (KVTStartupFile::editedStartupFile).
// Under that lock, and before anything is written (the system startup file a group
// or user file sources included), a save that would change either file, from a form
// shown before the statements the page shows changed (its "KVT_TAG_FILESTATE"),
// writes nothing and shows the view again with the current values and the notice
// KVT7058 (tl_mgr_cgi.h). Another page's statements in the same files do not count.
//
// The page object lives on the stack of the program's main for one request; it
// owns the two models (deleted by TLStartupCgi) and the settings lock it takes.
#ifndef KVT_PAGES_STARTUP_TL_STARTUP_SET_CGI_H_
#define KVT_PAGES_STARTUP_TL_STARTUP_SET_CGI_H_

#include "pages/startup/tl_startup_cgi.h"
#include "startup/kvt_program.h"

class KvtFile;

// The submit kind of a startup set request.
using StartupFunctionType = unsigned char;
inline constexpr StartupFunctionType kStartupSave = 1;
inline constexpr StartupFunctionType kStartupApply = 2;

class TLStartupSetCgi : public TLStartupCgi {
 public:
  TLStartupSetCgi();
  ~TLStartupSetCgi() override;

  // The whole request as kvtcgsst.exe serves it.
  void serveRequest();

  // The posted form and hidden fields, the caller's checks (writing the edited
  // object), the command type and, except on an Internet-variable page, the submit
  // kind.
  void processFormInput() override;
  // The result page: after a save "/setmain.htm" for a user, "/scope.htm" for an
  // administrator; after an Apply the startup page of the command type.
  void setHtmlTemplate() override;

  virtual void setFiles();
  virtual void updateStartup();
  virtual void renderSetHtml();
  // functionType from "KVT_TAG_SUBMIT": digits whose value is 1 or 2.
  virtual void readFunctionType();
  // Creates the system startup file from the shipped one when it is missing, as a
  // new file only (a file made meanwhile is kept): 0, the codes of
  // loadInstalledStartup, or kSystemCreateOpen / Write / Close.
  virtual int makeMissingSystemStartup(int& rc);
  // The model's SOURCE as read, but for the system menu page, whose box adds the
  // shipped one or takes it away; a file that stops sourcing the shipped one takes in
  // the shipped variables it lacks. Refuses a missing file the SOURCE needs.
  virtual void setupSourceString(KVTStartupFile& model);
  virtual void processUNQVars(KVTStartupFile& model, const PgmCmdType type);
  virtual void processNonUNQVars(KVTStartupFile& model, const PgmCmdType type);
  virtual void processInetVars(KVTStartupFile& model);
  virtual void processGenVars(KVTStartupFile& model);

  // 1 when this request writes the scope's files: never for a form shown again as
  // typed (a refused value, or a save held up by the settings lock), on every page.
  int saves() const {
    if (holdsRefusedValue() || settingsBusy) return 0;
    return commandType == kStartupInet || functionType == kStartupSave ? 1 : 0;
  }
  // A form holding a value the files cannot take comes back as typed, as an Apply
  // shows it: nothing is written.
  void showAsTyped();

  // Runs the one check of what a save takes once the files are read (checksOnceRead),
  // then ends the request when a posted field bound for the files may not be stored
  // (StartupPostedForm::unstorableField).
  void checkPostedStartupFields();
  // The values are checked against what the page showed from the files it read.
  bool checksOnceRead() const override { return true; }
  // The file a posted field's value goes to: envvars.kvt for an environment row whose
  // variable that file holds, else startup.kvt.
  KVTString fileOfField(const KVTString& field) const;

  StartupFunctionType functionType = kStartupApply;
  int installedSource = 0;

 protected:
  // Reads the scope's two files (under the lock on a save) and builds the models.
  void loadModels();
  // Replaces envvars.kvt (when envVars) and startup.kvt (when startup) of the scope
  // with envVarText and startupContents, all or none; ends the request on failure.
  void saveScopeFiles(bool envVars, bool startup);
  // A file object for path opened for writing with the scope's owner, text written
  // to its work file; null with the file layer's code in rc (nothing changed).
  KvtFile* prepareWrite(bool envVars, const KVTString& path, const KVTString& text, int& rc);
  // Puts the text read before the save back in place of the envvars.kvt just
  // committed (or removes it when there was none), when the startup file fails.
  void restoreEnvVars();
  // The error page of a result of making or reading the system startup file.
  void refuseSystemStartup(int result, int rc);
  // A group's or user's save, once its form is found current, makes the system file
  // its file sources when that is missing.
  void makeSystemStartupForSave();
  // What the page shows of the files as the save read them, before the form changed
  // the models: the fingerprint the form must carry to be saved.
  KVTString shownAsRead;
  // "KVT7002" naming field, unless field is empty or the form already comes back as
  // typed with a refused value (holdsRefusedValue).
  void refuseIfSet(const KVTString& field);

  // What the scope's envvars.kvt held when the save read it, and whether it existed.
  KVTString envVarsBefore;
  int envVarsExisted = 0;
  // Whether the scope's startup.kvt existed when the save read it.
  int startupExisted = 0;
  // The program rows' lists that showed a stored value they do not offer, as the files
  // were read (before the posted rows replace the programs).
  StartupPostedForm::StoredChoices storedChoices;
  // The posted fields that came back as the page showed them, as the files were read:
  // kept as stored, unchecked (StartupPostedForm::untouchedFields).
  StartupPostedForm::Untouched untouched;
};

#endif  // KVT_PAGES_STARTUP_TL_STARTUP_SET_CGI_H_
