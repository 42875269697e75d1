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
#ifndef KVT_STARTUP_KVT_PGM_H_
#define KVT_STARTUP_KVT_PGM_H_

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "startup/kvt_program.h"

class Converter;
class KVTGeometryValue;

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
  // out = in stripped, every quote removed.
  virtual void stripDoubleQuotes(const KVTString& in, KVTString& out);

  void removeTwinEscape(KVTString& text);
  void insertTwinEscape(KVTString& text);
  // The locale name of an old emulator language id; "EN_US" for any id the
  // table does not hold.
  static KVTString convertEmulatorLangId(const KVTString& oldId);

  // Old emulator language id and locale name pairs, ended by two null pointers.
  static const char* const EmulatorLangMapArray[][2];

 protected:
  // Sets kind, statement type and converter of a new element, not valid.
  void initElement(ApplType kind, const PgmCmdType& type, Converter* converter);
  // MENUITEM only: appends the MENULABEL variable taken from the quoted label
  // of the working line; empties the line when there is no quoted label.
  // 1 when a label was found (always for RUN).
  int takeMenuLabel(KVTString& work, const char* name);
  // MENUITEM only: appends the MENULABEL variable from the posted row (quotes
  // removed); returns the label.
  KVTString takePostedMenuLabel(const KVTElementList& posted, const char* name);
  // The first word of a posted text field, "" when not posted or empty.
  KVTString postedFirstWord(const KVTElementList& posted, const char* name);
  // The whole posted text field, stripped; "" when not posted.
  KVTString postedText(const KVTElementList& posted, const char* name);
  // 1 when a field of that name was posted at all (a ticked check box).
  static int isPosted(const KVTElementList& posted, const char* name);
  // The first word of the working line, removed with the line stripped; "".
  static KVTString takeFirstWord(KVTString& work);
  // Removes the words through the command word; on RUN appends the PLAIN
  // variable ("YES" when nothing follows the word). Without the word the line
  // is emptied, the element becomes not valid and the result is 0.
  int takeCommandWord(KVTString& work, const KVTString& word, const char* plainName);
  // The window geometry from the posted fields prefix + "WW", "WH", "XOFF",
  // "YOFF" and "CORNER" (missing fields count as empty; refused values keep
  // the old ones), and back into five new form variables of those names.
  void geometryFromPosted(KVTGeometryValue& geometry, const KVTElementList& posted,
                          const char* prefix);
  void appendGeometryVars(const KVTGeometryValue& geometry, const char* prefix);
  // Geometry of the "-geometry {value}" switches of the working line (all are
  // removed, the last value counts; a trailing switch goes alone); a new value
  // the caller owns.
  KVTGeometryValue* takeGeometry(KVTString& work, const KVTString& geometrySwitch);
  // The value of a form variable of this element ("" when it has none).
  const KVTString& varValue(const char* name) const;
  // Appends a new form variable and returns it.
  HTMLVariable* addVar(const char* name, const KVTString& value);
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
  // "RUN" or "MENUITEM" and the quoted label.
  void appendStatementStart(KVTString& out, const KVTString& label) const;

  KVTElementList htmlVars;
  ApplType applType = kApplNone;
  PgmCmdType pgmCmdType = kCmdMenuItem;
  int valid = 0;
  KVTString command;
  KVTString fileVersion;
  KVTString quote;
  KVTString backslash;
  Converter* codeToJobP = nullptr;
  KVTString refusedField;
};

// The value of a switch word of text: 1 with the word after it (both removed);
// 0 with "" when the switch is absent or the last word (then removed alone).
int kvtTakeSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value);
// Removes count words from word n on; when that leaves two blanks where the
// words stood, one goes, so a switch taken from the middle of a line leaves
// the line as it would have been written without it.
void kvtRemoveSwitchWords(KVTString& text, unsigned n, unsigned count);

// Posted host words become the first word after the program word of a
// statement: they may not look like a switch.
int kvtIsAcceptableHostWord(const KVTString& host);

#endif  // KVT_STARTUP_KVT_PGM_H_
