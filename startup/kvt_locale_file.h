// KVTLocaleFile is the in-memory model of one environment-variable file,
// "envvars.kvt", of one scope: SET statements of thirteen fixed variables (the
// language and five locale categories, GROUP and the group's preference
// directory, the task-bar switch and four Wnn input-method settings), a
// VERSION line and the SOURCE line that names the next wider scope's file.
//
// It works on text only: the caller reads the file, builds the model from the
// text and the scope, changes variables (setEnv, setEnvHtml), asks for the new
// text (getFileText) and writes it. The startup-file model offers every
// variable it reads to setEnv first, so these variables live in envvars.kvt
// and never in startup.kvt.
//
// The text written has a fixed order: VERSION, GROUP and KVT_GROUP_PREFS, the
// SOURCE of the scope, the locale variables, KVT_TASKBAR, the Wnn variables,
// each line ending in CR LF; empty variables are not written. Lines the model
// does not know (comments, other statements, SET lines of other names) are
// kept as they stood and written after its own lines, so a hand-edited file
// survives a save. A page saves with editedFileText instead, which keeps every line
// in its place (KvtFileLayout) and writes nothing when the variables keep their
// meaning.
//
// A text is read up to its first NUL byte, if it holds one. GROUP is a group
// name and is refused when it is not one; no value holding
// CR, LF or NUL is taken. The variables are registered elements that the model
// only links; the converter is borrowed.
#ifndef KVT_STARTUP_KVT_LOCALE_FILE_H_
#define KVT_STARTUP_KVT_LOCALE_FILE_H_

#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_scope.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_string_set.h"
#include "startup/kvt_file_layout.h"
#include "startup/kvt_program.h"

class Converter;

class KVTLocaleFile {
 public:
  // Builds the model from the whole text of an envvars file; the text is
  // consumed (empty on return).
  KVTLocaleFile(TLMgrScope scope, KVTString& text, Converter* converter);
  ~KVTLocaleFile();
  KVTLocaleFile(const KVTLocaleFile&) = delete;
  KVTLocaleFile& operator=(const KVTLocaleFile&) = delete;

  // out becomes the file text built from the current values.
  void getFileText(KVTString& out);
  // False when the statements mean what those read meant (nothing to write); else
  // true with out the text read, each changed statement in its own place, a new one
  // after the one before it, every other line as it stood.
  bool editedFileText(KVTString& out) const;
  // 1 when the name is one of this model's variables (GROUP only at user
  // scope): the variable belongs to envvars.kvt. The value, stripped, is taken
  // unless it holds CR, LF or NUL or, for GROUP, is no group name; a refused
  // value changes nothing. 0, changing nothing, for any other name.
  int setEnv(const KVTString& name, const KVTString& value);
  // 1 with the value when the name is one of the variables, else 0.
  int getEnv(const KVTString& name, KVTString& value);
  // The same through a form or tag name ("KVT_TAG_LANG", "KVT_SUB_LANG",
  // "LANG", "KVT_SUB_OMRON*WNN_JSERVER").
  int getEnvValue(const KVTString& formName, KVTString& value);
  // 1 when the form name designates a variable and its value was taken; 0
  // otherwise, a refused value included.
  int setEnvHtml(const KVTString& formName, const KVTString& value);
  // Appends the form names of every variable a form can set (11 names).
  void getAllInpHtmlNames(KvtStringSet& names);
  // list becomes the general variables (KVT_TASKBAR), shared.
  void getAllGen(KVTElementList& list);
  // The statements a page of this file shows, as the model holds them: GROUP and the
  // group's preference folder for the user's-group page (groupPage), else the locale,
  // general and input-method variables of the language page. A save compares them
  // with those its form was shown from; the other page's statements do not count.
  KVTString shownStatements(bool groupPage) const;

 private:
  KVTEnvironmentVar* getEnvVarFromName(const KVTString& name);
  int getEnvNameFromHtmlName(KVTString& formName, KVTString& name);
  // Takes one stripped line of the text, the layout's statement number.
  void processFileLine(KVTString& line, unsigned statement);
  void writeEnvVar(const KVTEnvironmentVar* var, KvtFileStatements& out) const;
  // The statements the model writes, in its order.
  void collectStatements(KvtFileStatements& out) const;
  static int stripOneLeading(KVTString& s, const char* prefix);
  // 0 when the value may not be taken for the named variable.
  int acceptableValue(const KVTString& name, const KVTString& value) const;
  void setupStrings();
  void setupLocaleVars();
  void setupGroupVars();
  void setupGenVars();
  void setupOmronVars();
  // Appends a new variable to one of the four lists.
  void addVar(KVTElementList& list, const char* name);

  KVTElementList localeVars;
  KVTElementList groupVars;
  KVTElementList genVars;
  KVTElementList omronVars;
  // The variables of the four lists, in their order: every SET read is looked up
  // among them, and a walk of the lists costs far more than this.
  std::vector<KVTEnvironmentVar*> allVars;
  KVTString source;
  KVTElementList localeHtmlVars;
  KVTElementList groupHtmlVars;
  TLMgrScope scope;
  Converter* codeToJobP;
  KVTString lineEnd;          // CR LF in the job code page
  KVTString omronHtmlPrefix;  // "KVT_SUB_OMRON*" in the job code page
  KVTString keptLines;        // lines the model does not know, each with lineEnd
  KvtFileLayout layout;       // the text read and what became of its statements
  bool readingFile = false;   // while the constructor takes the file's statements
};

#endif  // KVT_STARTUP_KVT_LOCALE_FILE_H_
