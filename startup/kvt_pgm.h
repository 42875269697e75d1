// KVTPgm is the common base of the startup-program kinds (the elements of the
// RUN and MENUITEM statements of a startup file): their kind, statement type,
// validity, form variables, last statement text and the startup file's VERSION
// word, plus the text operations with which every kind reads its statement and
// the table of the previous release's emulator language ids.
//
// Each kind has three constructors: the prototype (default; empty form
// variables, never valid, literals set up only once setCodeToJobP is called),
// the file-line constructor (the stripped statement text with its keyword, the
// statement type, the file's VERSION word and the converter) and the form
// constructor (the posted variables of one page row, the statement type and the
// converter). The element owns neither its form variables (registered elements,
// linked only) nor its converter.
//
// A form constructor refuses a posted value that would break the statement
// line (CR, LF or NUL, or a host word starting with "-"): the element then
// stays not valid and getRefusedField names the first refused form field, so
// the page can say which field it could not take.
//
// While tracing is on, the constructors record what they read, one trace
// record a value under the kind's own trace unit: a one-letter tag with "::"
// and the value (a text with its NUL, a statement type as one byte, a flag as
// four bytes). A form constructor opens with "T::" and the statement type, and
// both constructors end with "V::" and the valid flag; the kinds record their
// fields in between, and the geometry kinds the window geometry they exchange.
//
// KVTGeometryPgm is the base of the kinds whose statement carries a window
// geometry (the 5250 and 3270 emulators and both browsers): it owns their
// KVTGeometryValue and moves it between the posted row and the form variables.
#ifndef KVT_STARTUP_KVT_PGM_H_
#define KVT_STARTUP_KVT_PGM_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "startup/kvt_geometry_value.h"
#include "startup/kvt_program.h"

class Converter;

class KVTPgm : public KVTProgram {
 public:
  KVTPgm() = default;
  ~KVTPgm() override;
  KVTPgm(const KVTPgm&) = delete;
  KVTPgm& operator=(const KVTPgm&) = delete;

  int isValid() const override { return valid; }
  const ApplType& getApplType() const override { return applType; }
  const PgmCmdType& getPgmCmdType() const override { return pgmCmdType; }
  void getHTMLVars(KVTElementList& out) const override;
  const KVTElementList& getHTMLVars() const override { return htmlVars; }
  const KVTString& buildCommand() override = 0;
  void setCodeToJobP(Converter* converter) override;
  Converter* getCodeToJobP() const override { return codeToJobP; }

  // The name of the first posted form field that a form constructor refused;
  // empty when it refused none.
  const KVTString& getRefusedField() const { return refusedField; }
  // For a page shown again as typed: the refused field, and every field the
  // element left empty, show the posted row's value (posted: the row's form
  // variables as typed). The element stays not valid and is never written, but the
  // startup model lists it with the valid ones for the page.
  void showAsTyped(const KVTElementList& posted);
  bool isShownAsTyped() const { return shownAsTyped; }
  // Whether the form variable key (a list of the page, kvtIsChoiceFormField) holds a
  // value of the statement that the list does not offer: the options as they stood
  // ("weird" of "-image weird", "-cols 100 -rows 50"), shown in the list as they
  // stand and written back so while the list is left alone.
  [[nodiscard]] bool holdsStoredChoice(std::string_view key) const;
  // Words of the statement that no field of the page can show as they stand (a port out
  // of range, a window geometry given twice, the words after a browser's address): the
  // form variable they belong to (key), the fields the page shows of them (none: the page
  // shows nothing of them), and the words as they stood. A save that posts every one of
  // those fields as the page showed it writes the words back as they stood
  // (kvtKeptWordsKey); a change to one of them writes what the fields say instead.
  struct KeptWords {
    std::string key;
    std::vector<std::string> fields;
    KVTString words;
  };
  const std::vector<KeptWords>& keptWords() const { return kept; }

  virtual void setUpStrings();
  // Label between the first two quotes into var (stripped); the text through
  // the closing quote is removed and the rest stripped. 0, value "" and the
  // text unchanged when there are fewer than two quotes.
  virtual int getValueBetwQuotes(KVTString& text, HTMLVariable* var);
  // Removes words 1 through the first word equal to word; strips the text
  // either way. 1 when the word was found.
  virtual int removeThroughWord(KVTString& text, const KVTString& word);
  // Value of a switch word: 1 with the next word (both removed); 0 with "" when
  // the switch is absent or last (a last switch is removed). Not stripped.
  virtual int getSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value);
  // out = in stripped, every quote removed, stripped again.
  virtual void stripDoubleQuotes(const KVTString& in, KVTString& out);

  void removeTwinEscape(KVTString& text);
  void insertTwinEscape(KVTString& text);
  // The locale name of an old emulator language id; "EN_US" for any id the
  // table does not hold.
  static KVTString convertEmulatorLangId(const KVTString& oldId);

  // Old emulator language id and locale name pairs, ended by two null pointers.
  static const char* const EmulatorLangMapArray[][2];

 protected:
  // Numbers of the traced operations every kind has, within its trace unit.
  static constexpr std::uint8_t kStatementFunction = 1;
  static constexpr std::uint8_t kFormFunction = 2;
  static constexpr std::uint8_t kGeometryFunction = 3;
  // Trace points of the records the shared steps write; a kind's own fields
  // take numbers its shared steps leave free (3 where it has no program
  // word, 5, 9 and from 12 on), so each point names one field within a unit.
  enum TracePoint : std::uint8_t {
    kTraceType = 1,
    kTraceHost = 2,
    kTraceProgram = 3,
    kTraceTitle = 4,
    kTraceParms = 6,
    kTracePlain = 7,
    kTraceLabel = 8,
    kTraceFormValid = 10,
    kTraceStatementValid = 11,
    kTraceGeometry = 20,  // 20 to 24: width, height, x and y offset, corner
  };

  // The trace unit of the element's kind.
  std::uint16_t traceUnit() const;
  // One trace record of a value the numbered operation read: the tag, then
  // the value. Nothing while tracing is off.
  void traceRead(std::uint8_t function, std::uint8_t point, const char* tag, const KVTString& value) const;
  void traceRead(std::uint8_t function, std::uint8_t point, const char* tag, PgmCmdType value) const;
  void traceRead(std::uint8_t function, std::uint8_t point, const char* tag, int value) const;

  // A prototype: the kind and the named form variables, empty.
  void initPrototype(ApplType kind, std::initializer_list<const char*> names);
  // Sets kind, statement type and converter of a new element, not valid, and
  // sets up its literals.
  void initElement(ApplType kind, const PgmCmdType& type, Converter* converter);

  // --- Reading a statement ---
  // Start of a statement constructor: version word and converter stored, and
  // into work the stripped line without its menu label (MENUITEM) and without
  // the words through the program word. 1 when both were found; otherwise the
  // working line is emptied. The element is not valid yet. The program word is
  // read after the literals are set up, so it may be one of them.
  int takeStatementStart(KVTString& work, const KVTString& line, ApplType kind, const PgmCmdType& type,
                         const KVTString& version, Converter* converter, const char* labelName,
                         const KVTString& programWord);
  // The same for the kinds valid once label and command word are found; on
  // RUN with the PLAIN variable ("YES" when nothing follows the command word).
  // Returns the working line.
  KVTString beginStatement(const KVTString& line, ApplType kind, const PgmCmdType& type,
                           const KVTString& version, Converter* converter, const char* labelName,
                           const KVTString& commandWord, const char* plainName);
  // What is left of the working line as the PARMS variable: stripped, doubled
  // backslashes made single.
  void takeStatementParms(KVTString& work, const char* name);
  // The switches of a statement from a file older than "R3M0": "-MRI_PATH" goes
  // with its value and the emulator language id after "-LANGID" becomes a locale.
  // Called on the working line once the host and the title are taken and before
  // any other switch is, so the switches are taken from the line as it is written
  // back: a word the update drops or replaces (a "-cols" taken for the language id,
  // say) cannot leave a switch behind that the next reading takes where this one
  // did not. The title goes first so that its words are kept as they stand.
  void updateOldParms(KVTString& parms);
  // Takes "-title" and its value from the working line and returns the title.
  // The value is the quoted text after the switch (an unclosed quote runs to
  // the end) or, unquoted, the one word after it; the words before the switch
  // stay where they are. Doubled backslashes are made single. A title that comes
  // to nothing is not written, so the next "-title" is taken too: left among the
  // parameters, it would be the title of the next reading.
  KVTString takeStatementTitle(KVTString& work, const KVTString& titleSwitch);
  // The first word of the working line as the named program variable and the
  // stripped rest as the named parameters variable; returns the program.
  KVTString takeProgramAndParms(KVTString& work, const char* programName, const char* parmsName);
  // MENUITEM only: a valid element read with an empty label shows the label its
  // statement is written with. A page shows such an entry as a row; with nothing
  // in it, the row would save as no entry at all.
  void showWrittenLabel(const char* labelName, const KVTString& writtenLabel);
  // End of a statement constructor: the "V::" record.
  void endStatement() const;

  // --- Reading a posted row ---
  // Start of a form constructor: initElement and the "T::" record.
  void beginForm(ApplType kind, const PgmCmdType& type, Converter* converter);
  // MENUITEM only: appends the MENULABEL variable from the posted row (see
  // postedQuotedText); returns the label. "M::" when not empty.
  KVTString takePostedMenuLabel(const KVTElementList& posted, const char* name);
  // The first word of the posted host as the named variable; a host that looks
  // like a switch is refused. "H::" when one is taken.
  KVTString takePostedHost(const KVTElementList& posted, const char* name);
  // The posted title, stripped and without the quotes it may be typed in; a title
  // holding a quote inside is refused, as no statement can hold it. "L::" when
  // posted.
  void takePostedTitle(const KVTElementList& posted, const char* name);
  // A posted text the statement writes between quotes (a title, a menu label):
  // stripped and without the quotes it may be typed in; one holding a quote inside
  // is refused. "" when not posted.
  KVTString postedQuotedText(const KVTElementList& posted, const char* name);
  // For a row with something in one of its typed form variables that is still not
  // complete: refuses the first of the required ones that is empty, so the page can
  // name what is missing instead of leaving the entry out.
  void refuseIncomplete(std::initializer_list<const char*> typed, std::initializer_list<const char*> required);
  // The first word of the posted program as the named variable; "G::" when
  // one is posted.
  KVTString takePostedProgram(const KVTElementList& posted, const char* name);
  // The posted parameters, stripped; "P::" when not empty.
  KVTString takePostedParms(const KVTElementList& posted, const char* name);
  // RUN only: the PLAIN variable, "YES" when the box was posted at all, with
  // "N::"; 1 when it was.
  int takePostedPlain(const KVTElementList& posted, const char* name);
  // End of a form constructor: valid when complete and nothing was refused,
  // and the "V::" record.
  void endForm(int complete);
  // A list's field that the posted row carries back as the stored value the page
  // showed in it (the row holds kvtKeptChoiceKey of the field, which only the page's
  // own reading of the form adds): 1, with the value appended as it stands and kept
  // (keepStoredChoice) and its trace record. 0 for a choice made in the list, which
  // the kind checks against its list.
  [[nodiscard]] int takeKeptChoice(const KVTElementList& posted, std::uint8_t point, const char* tag, const char* name);
  // Appends the form variable of a list's field holding a stored value the list does
  // not offer (holdsStoredChoice).
  void keepStoredChoice(const char* name, const KVTString& value);
  // Appends an address read from a statement. One that reads as a switch (kvtReadsAsSwitch)
  // no posted address may take: it is a stored value the field shows as it stands and
  // writes back so while the field is left alone (keepStoredChoice).
  void addStatementAddress(const char* name, const KVTString& address);
  // Appends the address field of a posted row, and returns it: the stored address the page
  // showed when the row carries it back as kept (takeKeptChoice), else the posted first
  // word, which postedFirstWord refuses when it would read back as a switch.
  KVTString takePostedAddress(const KVTElementList& posted, std::uint8_t point, const char* tag, const char* name);
  // Records words of the statement that the fields cannot show (keptWords).
  void keepWords(const std::string& key, std::vector<std::string> fields, const KVTString& words);
  // Of a posted row: the stored words the page's reading of the form carries back under
  // kvtKeptWordsKey(key), kept as keepWords keeps them. 1 when the row holds such words.
  [[nodiscard]] int takeKeptWords(const KVTElementList& posted, const std::string& key);
  // The words kept for key; "" when none.
  const KVTString& keptWordsOf(std::string_view key) const;
  // Appends kept words; words that end in a switch without its value go at the end of
  // the statement (endCommand), where the switch cannot take another word for its value.
  void appendKeptWords(const KVTString& words);
  // Appends a form variable taken from the posted row, with its trace record.
  void addPostedVar(std::uint8_t point, const char* tag, const char* name, const KVTString& value);
  // The first word of a posted text field, "" when not posted or empty.
  KVTString postedFirstWord(const KVTElementList& posted, const char* name);
  // The whole posted text field, stripped; "" when not posted.
  KVTString postedText(const KVTElementList& posted, const char* name);
  // 1 when a field of that name was posted at all (a ticked check box).
  static int isPosted(const KVTElementList& posted, const char* name);

  // --- Writing the statement ---
  // Empties the statement text; for a valid element starts it with "RUN", or
  // "MENUITEM" and the quoted label (defaultLabel when it is empty), and
  // returns 1; 0 for an element that is not valid.
  int beginCommand(const KVTString& label, const KVTString& defaultLabel);
  // A blank and the word; then a blank and the value when it is not empty.
  void appendSwitch(const KVTString& word, const KVTString& value = KVTString());
  // "-title" and the title between quotes with its backslashes doubled, when
  // the title is not empty.
  void appendTitle(const KVTString& titleSwitch, const KVTString& title);
  // The parameters with their backslashes doubled, when not empty. Written
  // after the command word of an element without host, their first word is
  // taken for the host by the next reading when nothing stands before it, so
  // the blanks after that word are written as one, as that reading writes them.
  void appendParms(const KVTString& parms, bool hostWritten);
  // A remote-shell statement, "rsh {host} {program} [{parameters}]" and the
  // line end, after "RUN" or "MENUITEM" and the quoted label (when empty, the
  // program, else defaultLabel).
  void appendRemoteShell(const KVTString& label, const KVTString& defaultLabel, const KVTString& rshWord,
                         const KVTString& host, const KVTString& program, const KVTString& parms);
  // The line end; returns the statement text.
  const KVTString& endCommand();

  // The first word of the working line, removed with the line stripped; "".
  static KVTString takeFirstWord(KVTString& work);
  // MENUITEM only: appends the MENULABEL variable taken from the quoted label
  // of the working line; empties the line when there is no quoted label.
  // 1 when a label was found (always for RUN).
  int takeMenuLabel(KVTString& work, const char* name);
  // The value of a form variable of this element ("" when it has none).
  const KVTString& varValue(const char* name) const;
  // Appends a new form variable and returns it.
  HTMLVariable* addVar(const char* name, const KVTString& value);
  // The form variable of that name, the first one in the list; null when none.
  HTMLVariable* findVar(const char* name) const;
  // Takes another element's form variables in place of this element's.
  void copyVarsOf(const KVTProgram& other);
  // The value of a posted variable, stripped in place; null when not posted.
  // A value holding CR, LF or NUL is refused (see refuse).
  HTMLVariable* postedVar(const KVTElementList& posted, const char* name);
  // Marks the element refused for the named field: not valid, now and later.
  void refuse(const char* fieldName);
  // 1 when the element has refused a posted field.
  int isRefused() const { return refusedField.length() != 0; }
  // Sets valid, unless a posted field was refused.
  void setValid(int v) { valid = isRefused() ? 0 : v; }
  // The label to write for a MENUITEM element: the first non-empty one.
  static const KVTString& firstNonEmpty(const KVTString& a, const KVTString& b,
                                        const KVTString& c);
  // Converts s in place when a converter is set; a failure leaves it as it was.
  void convertLiteral(KVTString& s) const;
  // Sets each literal to its text, converted (convertLiteral).
  void setLiterals(std::initializer_list<std::pair<KVTString*, const char*>> literals);
  // "RUN" or "MENUITEM" and the quoted label.
  void appendStatementStart(KVTString& out, const KVTString& label) const;

  KVTElementList htmlVars;
  // The same variables in list order, for look-ups by name without walking the
  // list: varValue is asked for every field each time a statement is written.
  std::vector<HTMLVariable*> varIndex;
  ApplType applType = kApplNone;
  PgmCmdType pgmCmdType = kCmdMenuItem;
  int valid = 0;
  KVTString command;
  KVTString fileVersion;
  KVTString quote;
  KVTString backslash;
  Converter* codeToJobP = nullptr;
  KVTString refusedField;
  bool shownAsTyped = false;
  // The list fields holding a stored value their lists do not offer.
  std::vector<std::string> storedChoices;
  std::vector<KeptWords> kept;
  // Kept words written at the end of the statement being built (appendKeptWords).
  KVTString keptLast;
};

// The value of a switch word of text: 1 with the word after it (both removed);
// 0 with "" when the switch is absent or the last word (then removed alone).
int kvtTakeSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value);
// Removes count words from word n on; when that leaves two blanks where the
// words stood, one goes, so a switch taken from the middle of a line leaves
// the line as it would have been written without it.
void kvtRemoveSwitchWords(KVTString& text, unsigned n, unsigned count);
// Whether the form variable key (without its row number) is one a kind takes as one
// word of its statement: a value of more words is refused by that field.
bool kvtIsOneWordFormField(std::string_view key);
// Whether the form variable key (without its row number) is a list of a kind's row
// that a statement may hold a value for that the list does not offer.
[[nodiscard]] bool kvtIsChoiceFormField(std::string_view key);
// The name under which a posted row says that the list's field came back as the
// stored value the page showed: key + "*KEPT". No page posts it; the page's reading
// of the form adds it to the row it hands to a kind.
KVTString kvtKeptChoiceKey(const KVTString& key);
// The name under which a posted row carries back the stored words of a kind's form
// variable key that its fields cannot show (KVTPgm::keptWords): key + "*WORDS". As with
// kvtKeptChoiceKey, only the page's reading of the form adds it.
KVTString kvtKeptWordsKey(const KVTString& key);
// The name under which a posted row says that the field came back as the page showed
// it, and so carries the stored value, to be taken as it stands and not checked (a
// tab or a CR an editor left in it): key + "*ASIS". Only the page's reading adds it.
KVTString kvtKeptValueKey(const KVTString& key);
// True when the last of the words is a switch (starts with "-").
[[nodiscard]] bool kvtEndsInBareSwitch(const KVTString& words);
// White space between the words of a statement.
inline bool kvtIsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// A previous release's switches in a statement or value: "-MRI_PATH" goes
// with its value, and the language id after "-LANGID" becomes the name that
// convert gives for it. The text is stripped.
void kvtUpdateOldReleaseSwitches(KVTString& text, KVTString (*convert)(const KVTString&));

// Posted host words become the first word after the program word of a
// statement: they may not look like a switch.
int kvtIsAcceptableHostWord(const KVTString& host);

class KVTGeometryPgm : public KVTPgm {
 public:
  ~KVTGeometryPgm() override;  // deletes the geometry

  // Stores the converter, sets up the literals and hands the converter to the
  // geometry.
  void setCodeToJobP(Converter* converter) override;
  // The window geometry from the posted fields WW, WH, XOFF, YOFF and CORNER
  // under the kind's form prefix; a field not posted counts as empty, and a
  // value the geometry refuses keeps the old one.
  void setGVfromHTML(const KVTElementList& posted);
  // Appends five new form variables WW, WH, XOFF, YOFF and CORNER with the
  // geometry's values, also when variables of those names are in the list;
  // records them as "W::", "H::", "X::", "Y::" and "C::".
  void setHTMLfromGV();

 protected:
  explicit KVTGeometryPgm(const char* formPrefix) : formPrefix(formPrefix) {}
  // A prototype of a kind with a window geometry: the kind and its named form
  // variables, empty (initPrototype), then a new, empty geometry's five.
  void initGeometryPrototype(ApplType kind, std::initializer_list<const char*> names);
  // Takes every "-geometry {value}" of the working line (the last value
  // counts; a trailing switch goes alone) into a new geometry, and appends
  // its form variables. Geometry words the five fields cannot show as they stand (more
  // than one "-geometry", one without its value, a value the geometry does not read
  // back as itself) are kept (keepWords, under the width's field).
  void takeStatementGeometry(KVTString& work, const KVTString& geometrySwitch);
  // The switch and the geometry's text, when it has one; the kept geometry words instead
  // when the row holds them.
  void appendGeometry(const KVTString& geometrySwitch);
  // The start of a form constructor of these kinds: a new geometry on the converter,
  // then beginForm.
  void beginGeometryForm(ApplType kind, const PgmCmdType& type, Converter* converter);
  // The end of a form constructor of these kinds: PLAIN (RUN), the geometry,
  // the menu label (MENUITEM), then endForm; each of PLAIN and label makes the
  // row complete.
  void endGeometryForm(const KVTElementList& posted, const char* plainName, const char* labelName,
                       int complete);
  // The form variable the kept geometry words belong to, and the geometry's five fields.
  std::string geometryKey() const;
  std::vector<std::string> geometryFields() const;

  KVTGeometryValue* geometry = nullptr;

 private:
  // The name of a geometry field under the form prefix, made in the buffer, which
  // holds the longest prefix and field.
  static constexpr unsigned kFieldNameSize = 32;
  const char* fieldName(char (&buffer)[kFieldNameSize], const char* field) const;

  const char* formPrefix;  // such as "KVT_SUB_5250*"
};

#endif  // KVT_STARTUP_KVT_PGM_H_
