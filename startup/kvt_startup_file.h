// KVTStartupFile is the in-memory model of one startup file, "startup.kvt", of
// one scope: which programs the terminals start (RUN), which they offer in
// their menu (MENUITEM), which environment variables they set (SET), which
// wider startup file this one extends (SOURCE) and its syntax VERSION.
//
// It works on text only. The caller reads the file, builds the model from the
// text, the scope's KVTLocaleFile, the text of the shipped "inetvars.kvt"
// (whose words name the Internet variables) and a converter; edits it with the
// operations below; asks buildStartupFile for the new text and writes it.
// Every variable the environment-variable model knows goes there and never
// into the startup file; the caller writes both files and keeps the
// KVTLocaleFile alive as long as this model.
//
// Programs are KVTPgm elements (kvt_pgm.h and the kinds' headers); variables
// are KVTEnvironmentVars in four families: plain, Internet, general and
// version variables. Lists hold links only: elements stay registered in the
// global element registry (KVTNoKeyElement::cleanUp frees them), so the
// elements handed to callers outlive the model and are shared with it.
//
// The text buildStartupFile writes has a fixed order (VERSION, SOURCE, TRACE, the
// variable families, MENUITEM, RUN), every line ends in CR LF and VERSION is "R3M0".
// A page saves with editedStartupFile instead: the text read, with only the
// statements whose meaning changed written again, each in its own place (see
// KvtFileLayout), and nothing at all to write when the model means what the file
// read meant.
// A RUN or MENUITEM statement runs on through the lines its continuation marks take
// (an odd run of backslashes ending a line; for a java statement any backslash): the
// lines are one statement, read as one line, kept, rewritten or dropped whole. A mark
// takes in only a line of the statement: a blank line, a line that begins a statement
// (its first word a keyword, or the comment mark) and the end of the text end it, and
// the statement means what it means without that mark. No statement is written ending
// in a mark before a line it did not have after it: a statement kept as it stood loses
// such a mark (only the mark) once the save puts another line after it, and every
// statement the model writes ends in none.
// Lines the model does not understand (comments, other statements, programs
// it has no kind for or cannot complete, an xhost no rsh takes) are kept as
// read and written after its own statements, so parse, build, parse, build
// gives the same text and a hand-edited file survives a save from the pages.
// So is a second RUN program of a kind that the pages show as the kind's plain
// box (a bare "RUN tl5250" twice): the pages have one box per kind, not a row.
// Lines dropped on purpose stay dropped: SET of restricted names, MRI_PATH and
// LANGID of old files, and the variables that move into envvars.kvt. A bare
// "RUN mwm" becomes RUNWM=YES, which starts the same window manager; a MENUITEM
// that runs xhost is a menu entry of its own, never an rsh statement's xhost.
//
// A text is read up to its first NUL byte, if it holds one. The model copies
// the migration's STAGE1_ path buffers at construction.
#ifndef KVT_STARTUP_KVT_STARTUP_FILE_H_
#define KVT_STARTUP_KVT_STARTUP_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_string.h"
#include "startup/kvt_browser_programs.h"
#include "startup/kvt_emulator_programs.h"
#include "startup/kvt_file_layout.h"
#include "startup/kvt_jvm.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_program.h"
#include "startup/kvt_shell_programs.h"

class Converter;

class KVTStartupFile {
 public:
  KVTStartupFile(const KVTString& text, KVTLocaleFile* localeFile, const KVTString& inetNames,
                 Converter* converter);
  virtual ~KVTStartupFile();
  KVTStartupFile(const KVTStartupFile&) = delete;
  KVTStartupFile& operator=(const KVTStartupFile&) = delete;

  // --- Writer ---
  // Rebuilds and returns the file text. A model without SOURCE gains the plain
  // variable RUNWM=YES on its first call when it has none.
  const KVTString& buildStartupFile();
  // The text a save writes: false when the statements mean what those read from the
  // text meant and none moves into the environment-variable model (nothing to write);
  // otherwise true with out the text read, each changed statement in its own place, a
  // new one after the statement before it, every other line as it stood. What the model
  // fills in for a text that does not say it (RUNWM=YES and the Internet variables' NO
  // in a file without SOURCE) is written only once it changes. A text of an earlier
  // release is written as buildStartupFile writes it.
  bool editedStartupFile(KVTString& out);

  // --- Programs ---
  // The valid elements of one kind of the RUN list (cmdType 2) or else of the
  // MENUITEM list, in list order, with those kept only to be shown as typed
  // (KVTPgm::showAsTyped).
  void getPgms(KVTLinkedList& out, const PgmCmdType& cmdType, const ApplType& applType);
  // All RUN elements, then all MENUITEM elements, valid or not.
  void getPgms(KVTLinkedList& out) const;
  // Builds one element of the kind from a posted row and appends it to the RUN
  // list (cmdType 2) or the MENUITEM list; a remote shell to the loopback host
  // becomes a local program. Returns the element appended (null for a kind
  // that has none: 5 and the kinds without an element); an element that is not
  // valid is not written, and its getRefusedField names a refused field. A
  // second plain RUN program of a kind is written before the kept lines instead.
  KVTPgm* setPgm(const KVTElementList& postedVars, const PgmCmdType& cmdType, const ApplType& applType);
  void deleteAllRun();
  void deleteAllMenu();
  // True for a valid RUN program of a kind with a plain box (kvtPlainBoxOf) whose
  // statement is the one that box writes: the RUN page shows it as the box. As an
  // empty row, a save would take it for the blank row and drop it.
  bool showsAsPlainBox(KVTProgram& program) const;

  // --- Variables ---
  // Sets one variable: to the environment-variable model when it owns the
  // name, else an Internet, general, version or plain variable. fromFile is 1
  // for values read from a file and 0 for posted values; a posted name must be
  // a name (letters, digits, "_", not starting with a digit) and a posted value
  // may not hold CR, LF or NUL, nor be one of the names the terminal sets itself
  // (HOME, PATH ...). A plain variable read from the file under a name that is not
  // one (a hand-edited "MY-VAR") may be posted back under that name. 0 when the
  // variable was refused so, else 1.
  int setEnv(const KVTString& name, const KVTString& value, const int fromFile);
  // As setEnv for a posted value that came back as the page showed it (the stored one):
  // taken as it stands even when it holds a line break an editor left in it.
  [[nodiscard]] int setStoredEnv(const KVTString& name, const KVTString& value);
  // Sets a posted plain variable whatever its name, for a page shown again with
  // what was typed, whatever it holds: a model so changed must not be written. 0 for
  // a name of another family or the environment-variable model.
  int showTypedEnv(const KVTString& name, const KVTString& value);
  // Sets an Internet or general variable (the variables pages' own fields) to what was
  // typed, whatever it holds, for a page shown again as typed: a model so changed must
  // not be written. 0 for a name of no such variable.
  [[nodiscard]] int showTypedPageVar(const KVTString& name, const KVTString& value);
  // Half an environment row (a name without a value, or a value without a name),
  // kept only to show the page again as typed after the save refused it: never written.
  void showHalfEnvRow(const KVTString& name, const KVTString& value) { addEnvVar(name, value); }
  void getAllEnv(KVTElementList& out) const;
  void getAllInet(KVTElementList& out) const;
  void getAllVersion(KVTElementList& out) const;
  // KVT_TASKBAR of the environment-variable model, then the four general variables.
  void getAllGen(KVTElementList& out) const;
  // What a startup page of one kind shows, as the model holds it: the RUN programs;
  // the MENUITEM programs with the general variables and SOURCE (the menu page's
  // boxes); the plain variables; the Internet variables. A save compares it with what
  // its form was shown from, so that a change to another page's statements of the
  // same files does not stop it.
  enum class ShownKind : unsigned char { kRun, kMenu, kEnv, kInet };
  KVTString shownStatements(ShownKind kind) const;
  void deleteAllEnv();
  // The path, stripped; an empty one removes the SOURCE statement, one holding CR, LF or NUL
  // is refused (0) and leaves SOURCE as it was.
  int setSource(const KVTString& path);
  const KVTString& getSource() const { return source; }
  const KVTString& getFileVersion() const { return fileVersion; }

  // --- Form variables ---
  // The kind named by a form variable name "KVT_SUB_" + type word + "*" + field.
  ApplType getApplType(const char* formName) const;
  void getSeedHTMLVars(KVTElementList& out) const;
  // The blank-row form variables of a kind's prototype; the ENV row for kinds
  // without one.
  void getApplHTMLVars(KVTElementList& out, const ApplType& applType) const;

  // Merges a parent model: its programs (shared), its plain variables this
  // model lacks (copied), its Internet values where this model's are empty,
  // and all its version values.
  KVTStartupFile& operator+=(const KVTStartupFile& parent);

  // --- Value transforms of SET statements (in place) ---
  void changeQuotes(KVTString& s) const;
  void changeQuotesBack(KVTString& s) const;
  void insertEscape(KVTString& s) const;
  void removeEscape(KVTString& s) const;
  void insertTwinEscape(KVTString& s) const;
  void removeTwinEscape(KVTString& s) const;
  // The locale name of an old emulator language id (the program elements' table).
  static KVTString convertLangId(const KVTString& oldId);
  virtual int getSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value);

 private:
  // What became of a variable handed to the routing.
  enum EnvResult { kEnvTaken, kEnvMoved, kEnvRefused, kEnvRestricted, kEnvNotStored };
  // The families of variables with fixed names.
  enum EnvFamily : std::uint8_t { kInetFamily, kGenFamily, kVersionFamily };

  void setUpStrings();
  void setUpInetVars(const KVTString& inetNames);
  void setUpGenVars();
  void setUpVersionVars();
  void setSeedHTMLVars();
  void setEnvHTMLVars();
  // One statement of a text as the reader splits it: a line, or a program's line
  // with the continuation lines it takes (begin and end: its bytes, 0-based).
  struct ReadStatement {
    unsigned begin = 0;
    unsigned end = 0;
    KVTString line;             // stripped, continuation lines joined, no mark at its end
    ApplType kind = kApplNone;  // of a program statement
    int program = 0;            // a RUN, or a MENUITEM with its label
    // A program statement whose last line ends in a continuation mark that joins
    // nothing: the mark's bytes (with the blanks before it) and what the statement
    // ends in without it (kvtWithoutDanglingMark).
    bool dangles = false;
    unsigned markBegin = 0;
    unsigned markEnd = 0;
    KVTString markInstead;
  };
  void splitStatements(const KVTString& text, std::vector<ReadStatement>& out) const;
  void parse(const KVTString& text);
  ApplType fileApplType(const KVTString& programWord, const KVTString& nextWord) const;
  // The kind of the program named by word `first` of the text, a "loadb" before
  // the program word passed over; the word after it tells a local program.
  ApplType programApplType(const KVTString& text, unsigned first) const;
  int extractRunApplType(ApplType& kind, const KVTString& line) const;
  int extractMenuApplType(ApplType& kind, const KVTString& line) const;
  void processProgram(const ApplType& kind, const PgmCmdType& cmdType, KVTString& line, KVTString& pendingXhost);
  // A new element of the kind from a posted row, not yet in a list; null for a
  // kind without one.
  KVTPgm* makePgm(const KVTElementList& posted, const PgmCmdType& cmdType, const ApplType& applType) const;
  // Appends a program to its list, or, when it is a second RUN program the pages
  // would show as its kind's plain box, keeps the statement at that offset into the
  // kept lines (false then).
  bool addPgm(KVTPgm* element, const PgmCmdType& cmdType, const KVTString& statement, unsigned keepAt);
  // java: a java statement's lines run on at any trailing backslash (KVTJVM reads them
  // so), every other statement's at a continuation mark (kvtEndsInContinuation). The
  // mark takes in the next line unless that line is blank or begins a statement
  // (beginsStatement), or there is none: then the statement ends in the mark, and the
  // result is where its last line begins (1-based); 0 for a statement ending in none.
  [[nodiscard]] unsigned processLineContinuation(const unsigned& lineStart, unsigned& lineEnd, const KVTString& text,
                                                 KVTString& line, bool java) const;
  // Whether the line (stripped, not blank) begins a statement of its own: its first word
  // is a statement keyword (RUN, MENUITEM, SET, SOURCE, VERSION) or starts with the
  // comment mark "!".
  [[nodiscard]] static bool beginsStatement(const KVTString& line);
  // True for a MENUITEM line whose quoted label is empty or blank.
  bool hasEmptyMenuLabel(const KVTString& line) const;
  void extractAndMigrateSource(const KVTString& line);
  void parseVersion(const KVTString& line);
  void extractEnvVarData(const KVTString& line);
  // The value a SET line gives, as this model takes it from a file of `version`:
  // unquoted, and in a file of the previous release without its obsolete switches.
  // `nothingToSet` tells a line without a value from one the switches alone filled.
  KVTString setValueAsRead(const KVTString& line, const KVTString& version, bool& nothingToSet) const;
  // Whether the last "SET RUNWM" of the statements sets it to something other than
  // YES. Read before the statements are taken, as a RUN mwm may come first.
  bool setsRunWmOtherThanYes(const std::vector<ReadStatement>& statements) const;
  [[nodiscard]] EnvResult routeEnv(const KVTString& name, const KVTString& value, const int fromFile,
                                   bool keptAsStored);
  int notRestricted(const KVTString& name) const;
  // A name a posted variable may have: a variable name, or a plain variable's
  // name as the file read set it.
  bool postableName(const KVTString& name) const;
  // restrictedToo takes a restricted name as well (a page shown again as typed).
  EnvResult processEnvVar(const KVTString& name, const KVTString& value, const int fromFile,
                          bool restrictedToo = false);
  void processInetEnvVar(KVTEnvironmentVar* var, const KVTString& value, const int fromFile);
  // The words the page's lists offer in their stored form (YES, NO); another value read
  // from a file is kept as it stands, and taken from a page only as the value stored
  // (false for any other, which is refused).
  bool processGenEnvVar(KVTEnvironmentVar* var, const KVTString& value, int fromFile);
  void processVersionEnvVar(KVTEnvironmentVar* var, const KVTString& value, const int fromFile);
  // The plain variable of that name; null when the model has none.
  KVTEnvironmentVar* findEnvVar(const KVTString& name) const;
  // Appends a new plain variable.
  void addEnvVar(const KVTString& name, const KVTString& value);
  // Appends a new empty variable to the list of a family with fixed names.
  void addFixedVar(KVTElementList& list, EnvFamily family, const KVTString& name);
  // A plain or Internet value as held in the model.
  void decodeValue(KVTString& value, const int fromFile) const;
  // Keeps a line (or joined statement) the model does not understand, at the
  // end of the kept lines or at an earlier offset into them.
  void keepLine(const KVTString& statement);
  void keepLineAt(const KVTString& statement, unsigned offset);

  // The statements the model writes, in the writer's order; a model without SOURCE
  // and RUNWM has the RUNWM=YES it would gain. withPostedKept adds the posted second
  // plain programs that buildStartupFile writes among the kept lines.
  void collectStatements(KvtFileStatements& out, bool withPostedKept) const;
  void buildVersionVars(KvtFileStatements& out) const;
  void buildGenVars(KvtFileStatements& out) const;
  void buildInetVars(KvtFileStatements& out) const;
  void buildEnvVars(KvtFileStatements& out) const;
  void buildPrograms(KvtFileStatements& out, const PgmCmdType& cmdType) const;
  // Whether a plain variable RUNWM with a value is written (half a row is not).
  bool setsRunWm() const;
  // The SOURCE statement, when the model sources another file.
  void buildSource(KvtFileStatements& out) const;
  void appendSet(KvtFileStatements& out, const KVTString& name, const KVTString& value) const;
  // The statement key of a program: its statement type and kind.
  static std::string programKey(const KVTProgram& program);
  KVTString encodedValue(const KVTString& stored) const;

  KVTElementList envVars;
  // envVars by name: a file may set many variables, and each one read is looked
  // up first. The keys are the variables' own names, which never change.
  std::unordered_map<std::string_view, KVTEnvironmentVar*> envVarsByName;
  // The plain variables' names the file read set that are not variable names;
  // kept when the page empties the list, as its rows post them back.
  std::unordered_set<std::string> namesReadFromFile;
  // The Internet, general and version variables by name with their family. A name
  // in two families counts in the first, in that order, as the routing looks.
  std::unordered_map<std::string_view, std::pair<EnvFamily, KVTEnvironmentVar*>> fixedVarsByName;
  KVTElementList inetVars;
  KVTElementList genVars;
  KVTElementList versionVars;
  KVTElementList envHtmlVars;
  KVTElementList seedHtmlVars;
  KVTString source;
  KVTString fileVersion;
  KVTLinkedList runPgms;
  KVTLinkedList menuPgms;
  KVTString fileText;
  // One element of each kind, whose form variables a page's rows have. Made on
  // first use: most models read and write a file without them.
  struct Prototypes {
    KVTtl5250 tl5250;
    KVTJVM jvm;
    KVTRSH rsh;
    KVTLPgm lpgm;
    KVTtl3270 tl3270;
    KVTMosaic mosaic;
    KVTAV av;
    KVTWebBrowser webBrowser;
    KVTvt320 vt320;
  };
  const Prototypes& prototypes() const;
  mutable std::unique_ptr<Prototypes> madePrototypes;
  KVTString quote;
  KVTString tl5250Word;
  KVTString tl3270Word;
  KVTString javaWord;
  KVTString rshWord;
  KVTString localhostWord;
  KVTString xhostWord;
  KVTString loadbWord;
  KVTString tlbWord;
  KVTString webnavWord;
  KVTString tltermWord;
  KVTString wmWord;
  KVTString mwmWord;
  KVTString appletviewerWord;
  KVTString backslash;
  KVTString quoteEntity;
  KVTString commentMark;
  KVTString oldProductStartup;
  KVTString oldAdminStartup;
  KVTString productSource;
  KVTString groupSource;
  Converter* codeToJobP;
  KVTLocaleFile* localeFile;
  // The statements the plain boxes write, by kind, made on first use.
  mutable KVTString plainStatements[16];
  mutable std::uint16_t madePlainStatements = 0;
  std::uint16_t plainRunKinds = 0;  // the kinds whose plain box a RUN program stands for
  KVTString keptLines;  // lines not understood, each ending in CR LF
  unsigned pendingXhostAt = 0;  // where a pending xhost goes among them if none takes it
  bool runWmSetOtherwise = false;  // the file sets RUNWM, to something else than YES
  bool runWmStandsIn = false;      // a bare "RUN mwm" was read, which RUNWM=YES replaces
  unsigned postedKeptEnd = 0;   // the end of the posted programs kept before them
  KvtFileStatements postedKept;  // those programs, for editedStartupFile
  KvtFileLayout layout;          // the text read and what became of its statements
  unsigned currentStatement = 0;       // while parsing: the statement being read
  unsigned pendingXhostStatement = 0;  // the statement of the pending xhost
};

#endif  // KVT_STARTUP_KVT_STARTUP_FILE_H_
