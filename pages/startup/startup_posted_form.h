// StartupPostedForm reads the posted form of a startup-settings page and applies it
// to the scope's startup model (KVTStartupFile, which passes the variables of the
// environment file on to its KVTLocaleFile). It is the part of the startup set
// page that turns outside text into file content, kept apart from the page so it
// can be tested and fuzzed on its own; the page (TLStartupSetCgi) ends the request
// with the error page naming the field that an operation here refuses, or, for an
// entry applyRows took only for showing (shownRefusal), shows the page again.
//
// The form: numbered rows (a form-variable key such as "KVT_SUB_5250*HOSTNAME",
// "_" and a row number from 1, no leading zero), one program or one environment
// variable each, recognised by the kind's seed key and left out when its removal
// box ("KVT_SUB_5250*REMOVE_3") is posted; the RUN page's plain-program boxes
// ("KVT_SUB_5250*PLAIN"), the general variables ("KVT_SUB_GEN*" + name) and the
// Internet variables ("KVT_INET_" + name). Rows are read in row order and then in
// the model's order of kinds, every posted row number, gaps included.
//
// Operations that can refuse return the refused field's name, empty when they took
// everything. Nothing here reads or writes a file. The form's entries and the model
// belong to the caller and must outlive the object.
#ifndef KVT_PAGES_STARTUP_STARTUP_POSTED_FORM_H_
#define KVT_PAGES_STARTUP_STARTUP_POSTED_FORM_H_

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "foundation/stored_choice.h"
#include "startup/kvt_program.h"

class KVTPgm;

class KVTStartupFile;
class POSTentry;

class StartupPostedForm {
 public:
  // Called for an environment row that sets GROUP, with the group and the row's
  // setting field, before the row is applied; the page checks the user's groups.
  using GroupCheck = std::function<void(const KVTString& group, const KVTString& field)>;

  StartupPostedForm(const KVTElementList& entries, KVTStartupFile& model);

  // The first posted field bound for the files that may not be stored: a value
  // holding CR, LF or NUL (the Java properties may hold the line breaks that
  // separate them, not a NUL), or a row field without a row number. An untouched
  // field (keepUntouched) keeps what it holds.
  KVTString unstorableField() const;
  // The posted row numbers, ascending, each once.
  std::vector<unsigned> rowNumbers() const;
  // An entry the rows were applied with only for showing: the page is shown again
  // with every row as typed and says which entry and field it refused, and the
  // model so changed must not be written.
  struct Refusal {
    KVTString field;        // the refused field with its row number
    KVTString key;          // the same without the row number
    KVTString typed;        // what was typed in it
    const KVTPgm* program;  // the refused program row; null for a variable
  };

  // Applies every posted row: environment rows always, program rows of the
  // statement type when programs is set. An environment row that names
  // KVT_GROUP_PREFS (it follows GROUP) is refused by its name field, and nothing
  // after it is applied. A program row whose kind refused a field, and an
  // environment row whose name is not a variable name, are refused too, but the
  // rows go on being applied, that one as typed, so the page can be shown again as
  // it was filled in (and must not be saved): shownRefusal then names the first.
  KVTString applyRows(PgmCmdType type, bool programs, const GroupCheck& checkGroup);
  // The first entry applyRows took only for showing; its field is empty when none.
  const Refusal& shownRefusal() const { return refusal; }
  // The empty field of the first environment row that was filled in by half (a name
  // without a value or a value without a name); empty when none. Such a row is
  // shown again as typed and must not be saved.
  const KVTString& halfRowField() const { return halfRow; }
  // The RUN page's ticked plain-program boxes: one plain program each.
  void applyPlainBoxes(PgmCmdType type);
  // The posted Internet and general variables; a variable not posted keeps its value.
  // Every posted one is applied; one the model refuses is kept as typed, for showing
  // only, and the first such field is returned.
  KVTString applyInternetVariables();
  KVTString applyGeneralVariables();
  // The entry of that name, or null.
  const POSTentry* field(const KVTString& name) const;
  // What the startup page shows in the field of that name from the model as it stands
  // (called before any row is applied, the value stored for it): the row's program
  // field (of the page's statement type) or variable, an Internet or general
  // variable. Empty for a field the model shows nothing in.
  KVTString storedValue(const KVTString& name, PgmCmdType type) const;
  // The posted list fields of the program rows whose programs, as the model stands
  // (before any row is applied), hold a value the list does not offer
  // (KVTPgm::holdsStoredChoice): field name with its row number, and the value. Also
  // the words a row's fields cannot show (KVTPgm::keptWords) of each row that posts
  // every field showing them as the page showed it: kvtKeptWordsKey of their form
  // variable with the row number, and the words.
  using StoredChoices = std::unordered_map<std::string, KVTString>;
  StoredChoices storedChoices(PgmCmdType type) const;
  // The stored choices applyRows keeps: a list's field posted back as the value the
  // page showed is handed to the kind as kept (kvtKeptChoiceKey), any other posted
  // value as a choice of the list; kept words go to the row's kind as they stood
  // (kvtKeptWordsKey). The map must outlive the calls.
  void keepStoredChoices(const StoredChoices& choices) { keptChoices = &choices; }

  // How a field shows its value, which decides what a browser sends back for it.
  using ShownAsOf = std::function<KvtShownAs(std::string_view field)>;
  // How the startup pages show a field: the Java properties in a text area, the
  // lists (a row's choices, the general variables) as lists, every other field as a
  // text field.
  static KvtShownAs shownAsOnPage(std::string_view field);
  // A stored value as the page shows it in its field: a quote the model holds as
  // "&quot;" is shown as the quote (the escaping for HTML aside).
  static KVTString shownText(const KVTString& stored);
  // The posted fields that came back as the page showed them from the model as it
  // stands (called before any row is applied): what a browser sends back for the
  // stored value (kvtKeepsStoredChoice, by how shownAs says the field shows it). Each
  // with the stored value, whatever it holds: such a field was not changed, so it keeps
  // its stored bytes and is not checked (a CR a text field cannot send back, a tab an
  // editor left).
  using Untouched = std::unordered_map<std::string, KVTString>;
  Untouched untouchedFields(PgmCmdType type, const ShownAsOf& shownAs) const;
  // The untouched fields the operations below take as stored, unchecked. The map must
  // outlive the calls.
  void keepUntouched(const Untouched& fields) { untouched = &fields; }
  // Whether the posted field is one of those.
  [[nodiscard]] bool isUntouched(const KVTString& name) const;

 private:
  KVTString applyEnvironmentRow(unsigned row, const GroupCheck& checkGroup);
  // The program the page showed in the row of the key's kind and the statement type
  // (a RUN page shows a kind's plain program as its box, not as a row); null for none.
  const KVTProgram* shownProgram(const KVTString& key, unsigned row, PgmCmdType type) const;
  const KVTProgram* shownProgramOf(ApplType kind, unsigned row, PgmCmdType type) const;
  KVTString applyVariables(const KVTElementList& variables, const char* prefix);

  // Indexes the entries by name, as the list's look-up compares them: up to the
  // first NUL, the first entry of a name counting.
  void indexEntries() const;

  const KVTElementList& entries;
  KVTStartupFile& model;
  // Records the first entry taken only for showing.
  void refuseShown(const KVTString& key, unsigned row, const KVTString& typed, const KVTPgm* program);

  Refusal refusal{};
  KVTString halfRow;
  const StoredChoices* keptChoices = nullptr;
  const Untouched* untouched = nullptr;
  // The value a field is taken with: the stored one when it is untouched (kept set),
  // else what was posted.
  const KVTString& takenValue(const POSTentry& posted, bool& kept) const;
  // The entries by name, made on first use and again when the list has grown: a
  // page posts many fields, and every field of every row is looked up.
  mutable std::unordered_map<std::string_view, const POSTentry*> entriesByName;
  mutable int indexedEntries = -1;
};

#endif  // KVT_PAGES_STARTUP_STARTUP_POSTED_FORM_H_
