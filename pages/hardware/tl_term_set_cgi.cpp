#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_post_data.h"
#include "foundation/kvt_settings_lock.h"
#include "foundation/kvt_trace.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_name_resolver.h"
#include "hardware/terminal_preference_group.h"
#include "pages/hardware/tl_term_cgi.h"
#include "foundation/kvt_name_rules.h"
#include "foundation/stored_choice.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x16;

constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

bool isRowNumber(const KVTString& row) {
  if (row.length() == 0 || row.length() > 5) return false;
  const char* bytes = static_cast<const char*>(row);
  for (unsigned i = 0; i < row.length(); ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
  }
  return row.asUnsigned() > 0;
}

// The fields the catalogue calls strings that the terminals take as one word, by
// preference name, or by table and column ("table--column").
const struct {
  const char* name;
  TLMgrCGI::StoredAs kind;
} kNamedKinds[] = {
    {"boot-prom-update-file", TLMgrCGI::StoredAs::kPath},
    {"pref-screen-background-bitmap-file", TLMgrCGI::StoredAs::kPath},
    {"pref-screensaver-bitmap-file", TLMgrCGI::StoredAs::kPath},
    {"pref-screen-background-bitmap-button", TLMgrCGI::StoredAs::kChoice},
    {"pref-screensaver-bitmap-button", TLMgrCGI::StoredAs::kChoice},
    {"unit-global-password", TLMgrCGI::StoredAs::kText},
    {"modules-load-policy--module", TLMgrCGI::StoredAs::kName},
    {"modules-load-policy--policy", TLMgrCGI::StoredAs::kWord},
    {"pref-environment--name", TLMgrCGI::StoredAs::kVariableName},
    {"unit-initial-locale", TLMgrCGI::StoredAs::kLocaleName},
    {"print-lpr-servers--server", TLMgrCGI::StoredAs::kWord},
    {"print-lpr-servers--queue-name", TLMgrCGI::StoredAs::kWord},
    {"print-lpr-servers--datastream-type", TLMgrCGI::StoredAs::kWord},
    {"print-lpr-servers--use-as-default", TLMgrCGI::StoredAs::kNumber},
    {"print-access-control-enabled", TLMgrCGI::StoredAs::kChoice},
};

const char* const kTerminalTables[][2] = {{"exec-startup-commands", "command"},
                                          {"modules-load-policy", "policy"},
                                          {"pref-environment", "value"}};

}  // namespace

TLTermSetCgi::TLTermSetCgi() : yesText("YES"), hostTableTag("KVT_TAG_HOST_TABLE") {
  KVT_TRACE_FUNCTION(fn(0));
  writesObject = 1;
}

TLTermSetCgi::~TLTermSetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLTermSetCgi::serveRequest() {
  TLConfigdCgi::processFormInput();
  answersBusyWith<TLTermGetCgi>();
  writeContentType();
  setupEnvironment();
  requireScope(true, true, true, true);
  // The edited user, group or terminal must exist: a save never makes files for
  // a name the system does not know.
  verifyUpdateObject();
  processPreferences();
  // A value the files cannot hold: the view again, as typed, and nothing written.
  if (answeredAsTyped<TLTermGetCgi>()) return;
  if (answeredWithCurrentView<TLTermGetCgi>()) return;
  TLConfigdCgi::setFiles();
  TLTermSetCgi::renderHtml();
  restoreEnvironment();
}

void TLTermSetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(3));
  KVTString directory = templateFolder();
  htmlFileName = directory;
  if (isPrinterPage()) {
    // An ordinary user's common page and printer page are their own, as on the
    // way in.
    if (showCommonPage) htmlFileName += adminFlag == 1 ? "/printer.htm" : "/setmain.htm";
    else if (scope == kScopeSystem) htmlFileName += "/printers.htm";
    else if (isTerminalScope(scope)) htmlFileName += "/printert.htm";
    else if (adminFlag != 1) htmlFileName += "/printeri.htm";
    else if (isUserScope(scope)) htmlFileName += "/printeru.htm";
    else if (scope == kScopeGroup) htmlFileName += "/printerg.htm";
  } else {
    htmlFileName += adminFlag == 1 ? "/term.htm" : "/setmain.htm";
  }
}

void TLTermSetCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(4));
  if (showCommonPage || !prefGroup) {
    TLCommonCGI::renderHtml();
    return;
  }
  buildHiddenVariables();
  appendScopeType();
  appendUpdateObject();
  // Shown again as posted, nothing written: still the files the form was shown from.
  keepPostedFilesState();
  appendFilesState();
  readHtmlTemplate(1);
  processTemplate(*prefGroup);
  prefGroup.reset();
}

KVTString TLTermSetCgi::fieldToPrefName(const KVTString& field) { return prefNameOf(field, 4); }

void TLTermSetCgi::removeAllRows(TerminalPreferenceGroup& group, KVTString& table) {
  const unsigned last = lastRow(group, table);
  for (unsigned n = 1; n <= last; ++n) {
    KVTString row(n);
    group.removeTableRow(table, row);
  }
}

void TLTermSetCgi::disableAllRows(TerminalPreferenceGroup& group, KVTString& table) {
  const unsigned last = lastRow(group, table);
  for (unsigned n = 1; n <= last; ++n) {
    KVTString row(n);
    group.disableTableRow(table, row);
  }
}

void TLTermSetCgi::compactTable(TerminalPreferenceGroup& group, KVTString& table,
                                KVTString& keyColumn) {
  KVT_TRACE_FUNCTION(fn(7));
  struct Held {
    KVTString value;
    int enabled;
  };
  std::vector<Held> held;
  const unsigned last = lastRow(group, table);
  for (unsigned n = 1; n <= last; ++n) {
    KVTString row(n);
    if (!group.rowExists(table, row)) continue;
    KVTString key;
    getPrefColumnValue(group, table, row, keyColumn, key);
    key.strip();
    if (key.length() == 0) continue;
    KVTString rowName = table + "-" + row;
    KVTString value;
    getPrefValue(group, rowName, value);
    held.push_back({value, group.isTableRowEnabled(table, row)});
  }
  removeAllRows(group, table);
  unsigned n = 0;
  for (Held& h : held) {
    KVTString row(++n);
    group.addTableRow(table, row);
    KVTString rowName = table + "-" + row;
    setPrefValue(group, rowName, h.value);
    if (!h.enabled) group.disableTableRow(table, row);
  }
}

int TLTermSetCgi::compareAndMapValue(KVTString& current, const KVTString& posted,
                                     const KVTString& name, KVTString& out) {
  out = KVTString();
  KVTString reduced(current);
  const bool bootFile = name == KVTString("boot-prom-update-file") ||
                        name == KVTString("boot-token-ring-update-file");
  if (bootFile) stripPath(reduced);
  if (posted == reduced) return 0;
  if (posted == defaultWord) return current.length() != 0 ? 1 : 0;
  out = posted;
  if (bootFile && posted != KVTString("nil")) out = KVTString(kTerminalPromsFolder) + posted;
  return 1;
}

int TLTermSetCgi::comparePassword(KVTString& current, const KVTString& posted, KVTString& out) {
  out = KVTString();
  const int readable = decode(current);
  if (!encode(posted)) {
    // The form again, the field empty: a page never holds a password, not even in
    // the notice, which names the field and the rule.
    noteRefusedValue(KVTString("KVT_unit_global_password"), KVTString(), RefusedWhy::kPasswordLength);
    return 0;
  }
  // A stored value that cannot be read is replaced whatever was posted.
  if (readable && posted == decodedPassword) return 0;
  out = encodedPassword;
  return 1;
}

void TLTermSetCgi::refuseFieldOf(const KVTString& field) {
  if (prefGroup) prefGroup->closeAbort();
  prefGroup.reset();
  KVTString name(field);
  refuse("KVT7002", &name, 30, KvtMessage());
}

void TLTermSetCgi::reportBadSubmit() {
  KVT_TRACE_FUNCTION(fn(9));
  refuseFieldOf(KVTString("KVT_TAG_SUBMIT"));
}

KVTString TLTermSetCgi::bootFileName(const KVTString& posted) const {
  KVTString name(posted);
  name.strip();
  // The page offers the files as "tessel/prodbase/proms/NAME": that prefix, and
  // only that one, is taken off.
  const KVTString prefix = KVTString(kPromsFolder) + "/";
  if (name.length() > prefix.length() && name.subString(1, prefix.length()) == prefix)
    name = name.subString(prefix.length() + 1);
  return name;
}

bool TLTermSetCgi::checkedBootFile(const KVTString& field, const KVTString& posted, KVTString& file) {
  file = posted;
  file.strip();
  if (file == KVTString("nil") || file == defaultWord) return true;
  // A file the scope names, posted back as the page showed it, stays as it stands.
  if (postedAsShown(std::string_view(static_cast<const char*>(field), field.length()), posted)) return true;
  // What remains without the offered prefix must be a file of the folder.
  file = bootFileName(posted);
  if (kvtHasControlCharacter(file)) noteRefusedValue(field, posted, RefusedWhy::kControl);
  else if (!isBootFile(file)) noteRefusedValue(field, posted, RefusedWhy::kBootFile);
  else return true;
  return false;
}

void TLTermSetCgi::processPreferences() {
  KVT_TRACE_FUNCTION(fn(2));
  const bool printer = isPrinterPage() == 1;

  // Every posted preference value first: nothing is loaded or written for a
  // form that holds one the terminals' files could not keep.
  std::set<std::string> postedTables;
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    if (!isPreference(entry->name)) continue;
    if (kvtHasControlCharacter(entry->name)) refuseFieldOf(entry->name);
    const KVTString name = fieldToPrefName(entry->name);
    if (name.lastIndexOf("--") != 0) {
      if (!isRowNumber(rowOfName(name))) refuseFieldOf(entry->name);
      const KVTString table = tableOfName(name);
      postedTables.insert(std::string(static_cast<const char*>(table), table.length()));
    }
  }
  const KVTString hostConfig = formData.ValueOf(KVTString("KVT_TAG_HOST_CONFIG"));
  if (adminFlag != 1 && (hostConfig == trueWord || hostConfig == falseWord))
    refuseUser("KVT7020");
  KVTString submit;
  if (printer) {
    submit = formData.ValueOf(KVTString("KVT_TAG_SUBMIT"));
    submit.strip();
    if (!submit.isDigits() || submit.length() == 0 || submit.length() > 4 ||
        (submit.asUnsigned() != 1 && submit.asUnsigned() != 2))
      reportBadSubmit();
  }
  takeOnlyOfferedFields(viewTemplate(), "kvtcgtst.exe",
                        {"KVT_TAG_HOST_CONFIG", "KVT_TAG_HOST_TABLE", "KVT_TAG_PASSWORD_CLEAR"});
  auto posted = [&](const KVTString& table) {
    return postedTables.count(std::string(static_cast<const char*>(table), table.length())) != 0;
  };

  // The load makes a user's or group's missing file: not for a form shown from a file
  // that is gone.
  if (staleBeforeLoading()) return;
  prefGroup = std::make_unique<TerminalPreferenceGroup>(codeToJob, latin1ToTarget, targetToLatin1);
  TerminalPreferenceGroup& group = *prefGroup;
  loadPreferences(group);
  // A form shown before what the page shows changed is answered as such before any of
  // its values is checked (the check under the hold of hosts.kvt below stays).
  if (changedSinceShown(group)) {
    prefGroup.reset();
    return;
  }
  // Every posted value by the rule of its field's kind, but what comes back as the
  // view showed it from the files: a value refused is shown again as typed, with the
  // notice, and nothing is written.
  noteShownValues(group);
  checkPostedValues();

  // The texts the files would get before any change: a save that changes nothing
  // writes nothing, so the files stay byte for byte as they were.
  const KVTString textsBefore = composedTexts(group);
  std::map<std::string, PostedTable> postedRows;
  auto rowsOf = [&](const KVTString& table) -> PostedTable& {
    return postedRows[std::string(static_cast<const char*>(table), table.length())];
  };

  int changed = 0;
  KVTString backgroundButton, screensaverButton, backgroundFile, screensaverFile;
  bool backgroundPosted = false, screensaverPosted = false;
  const KVTString clearPassword = formData.ValueOf(KVTString("KVT_TAG_PASSWORD_CLEAR"));
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    if (!isPreference(entry->name)) continue;
    const KVTString decoded = fieldToPrefName(entry->name);
    KVTString name = tableOfName(decoded);
    KVTString value(entry->value);
    if (printer) {
      if (name == lprServersTable) {
        KVTString row = rowOfName(decoded), column = columnOfName(decoded);
        if (column == useAsDefaultColumn) {
          defaultChosen = 1;
          defaultPrinterRow = value;
          defaultPrinterRow.strip();
          defaultPrinterField = entry->name;
        } else if (column != advancedButtonColumn) {
          value.strip();
          rowsOf(name)[row.asUnsigned()].cells.emplace_back(column, value);
        }
        continue;
      }
      if (name == accessListTable) {
        // The list is comma-separated; empty items are skipped. It is rebuilt only
        // when its hosts differ from the stored ones.
        KVTString column = columnOfName(decoded);
        std::vector<KVTString> items;
        KVTString rest(value);
        while (rest.length() != 0) {
          const unsigned comma = rest.indexOf(',');
          KVTString item = comma != 0 ? rest.subString(1, comma - 1) : rest;
          rest = comma != 0 && rest.length() > comma ? rest.subString(comma + 1) : KVTString();
          item.strip();
          if (item.length() != 0) items.push_back(item);
        }
        std::vector<KVTString> stored;
        const unsigned last = lastRow(group, accessListTable);
        for (unsigned n = 1; n <= last; ++n) {
          KVTString row(n), cell;
          if (!group.rowExists(accessListTable, row)) continue;
          getPrefColumnValue(group, accessListTable, row, column, cell);
          cell.strip();
          stored.push_back(cell);
        }
        if (items == stored) continue;
        removeAllRows(group, serialAccessListTable);
        removeAllRows(group, accessListTable);
        unsigned n = 0;
        for (KVTString& item : items) {
          KVTString row(++n);
          for (KVTString* table : {&accessListTable, &serialAccessListTable}) {
            group.addTableRow(*table, row);
            setPrefColumnValue(group, *table, row, column, item);
          }
        }
        changed = 1;
        continue;
      }
      if (name == accessEnabledPref) {
        accessChoice = value;
        accessChoiceField = entry->name;
        continue;
      }
    } else {
      bool tableField = false;
      for (const auto& t : kTerminalTables) tableField = tableField || name == KVTString(t[0]);
      if (tableField) {
        if (value == defaultWord) value = KVTString();
        KVTString row = rowOfName(decoded), column = columnOfName(decoded);
        rowsOf(name)[row.asUnsigned()].cells.emplace_back(column, value);
        continue;
      }
      if (name == passwordPref) {
        KVTString current, newValue;
        getPrefValue(group, name, current);
        // An empty field keeps the stored password, even one that cannot be read.
        if (value.length() == 0 && clearPassword != yesText) continue;
        if (comparePassword(current, value, newValue)) {
          setPrefValue(group, name, newValue);
          changed = 1;
        }
        continue;
      }
      if (name == KVTString("boot-prom-update-file")) {
        KVTString promName("boot-prom-update-file"), tokenName("boot-token-ring-update-file");
        KVTString currentProm, currentToken, newProm, newToken;
        getPrefValue(group, promName, currentProm);
        // The stored file as the page shows it, kept unchecked when unchanged: the
        // folder may no longer hold it (or never did, after a migration).
        KVTString shown(currentProm);
        shown.strip();
        stripPath(shown);
        if (shown.length() != 0 && bootFileName(value) == shown) continue;
        KVTString file;
        // Refused: shown again as typed, with the notice; nothing is written.
        if (!checkedBootFile(entry->name, value, file)) continue;
        getPrefValue(group, tokenName, currentToken);
        const int prom = compareAndMapValue(currentProm, file, promName, newProm);
        const int token = file == KVTString("bootm")
                              ? compareAndMapValue(currentToken, KVTString("trflash"), tokenName, newToken)
                              : compareAndMapValue(currentToken, file, tokenName, newToken);
        if (token) setPrefValue(group, tokenName, newToken);
        if (prom) setPrefValue(group, promName, newProm);
        changed = changed || prom || token;
        continue;
      }
      if (name == KVTString("pref-screen-background-bitmap-button")) {
        backgroundButton = value;
        continue;
      }
      if (name == KVTString("pref-screensaver-bitmap-button")) {
        screensaverButton = value;
        continue;
      }
      if (name == backgroundBitmapPref) {
        backgroundFile = value;
        backgroundPosted = true;
        continue;
      }
      if (name == screensaverBitmapPref) {
        screensaverFile = value;
        screensaverPosted = true;
        continue;
      }
    }
    // A plain preference.
    KVTString current, newValue;
    getPrefValue(group, name, current);
    value.strip();
    // A stored value posted back as the view showed it is kept, whatever the
    // catalogue offers now; only a changed one is checked.
    if (value != defaultWord && !kvtKeepsStoredChoice(value, current) && !fitsCatalogue(group, name, value)) {
      // Shown again as typed, with the reason the setting's kind gives.
      const ConfigdResource* catalogued = group.catalogued(name);
      const bool number = catalogued != nullptr && catalogued->getType() == "INTEGER";
      noteRefusedValue(entry->name, entry->value, number ? RefusedWhy::kNumber : RefusedWhy::kChoice);
      continue;
    }
    if (compareAndMapValue(current, value, name, newValue)) {
      setPrefValue(group, name, newValue);
      changed = 1;
    }
  }

  // A new row is stored by its key cell: one typed without it is refused by that
  // field, never dropped while the page says it was saved.
  if (printer) {
    refuseRowsWithoutKey(group, lprServersTable, serverColumn, rowsOf(lprServersTable));
  } else {
    for (const auto& t : kTerminalTables) {
      KVTString table(t[0]), key(t[1]);
      refuseRowsWithoutKey(group, table, key, rowsOf(table));
    }
  }
  if (printer) checkPrinterChoices(group, rowsOf(lprServersTable));
  // A value the files cannot hold: nothing is applied or written, and the files are let
  // go before the view shows the form again as typed (answeredAsTyped).
  if (holdsRefusedValue()) {
    prefGroup.reset();
    return;
  }
  if (printer) {
    // A form without printer rows leaves them as they are.
    if (posted(lprServersTable)) applyPrinterChoices(group, rowsOf(lprServersTable));
    applyAccessChoice(group);
    showCommonPage = submit.asUnsigned() == 1 ? 1 : 0;
    changed = showCommonPage;
  } else {
    struct Bitmap {
      bool posted;
      KVTString& button;
      KVTString& file;
      KVTString& pref;
    } bitmaps[] = {{backgroundPosted, backgroundButton, backgroundFile, backgroundBitmapPref},
                   {screensaverPosted, screensaverButton, screensaverFile, screensaverBitmapPref}};
    for (Bitmap& b : bitmaps) {
      if (!b.posted) continue;
      b.file.strip();
      KVTString current, newValue;
      getPrefValue(group, b.pref, current);
      // The value as the view showed it is the stored value, unchanged.
      KVTString shown(current);
      shown.strip();
      stripBitmapPath(shown);
      if (shown.length() != 0 && b.file == shown) continue;
      if (b.button == KVTString("1")) addBitmapPath(b.file);
      if (compareAndMapValue(current, b.file, b.pref, newValue)) {
        setPrefValue(group, b.pref, newValue);
        changed = 1;
      }
    }
    for (const auto& t : kTerminalTables) {
      KVTString table(t[0]), key(t[1]);
      if (posted(table) && saveTableRows(group, table, key, rowsOf(table), KVTString())) changed = 1;
    }
    showCommonPage = 1;
  }

  // A value the files cannot hold: nothing written, and the files let go before the
  // view shows the form again as typed (answeredAsTyped).
  if (holdsRefusedValue()) {
    prefGroup.reset();
    return;
  }
  // Only a save that changes the files' texts writes them.
  changed = showCommonPage && composedTexts(group) != textsBefore ? 1 : 0;
  zrbk_FFDCTrace(fn(2), 4);
  zrbk_FFDCTraceBytes(&changed, sizeof changed);
  // hosts.kvt is written under the settings lock too, which the group's files hold
  // only until they are written: this hold keeps it to the end of the save, so a
  // second save cannot come between this one's decision and its write of hosts.kvt.
  KvtSettingsLock hostsHold;
  if (const int busy = hostsHold.acquireUnlessNoFolder(); busy != 0) {
    prefGroup.reset();
    handleNameResolverError(0, KvtSettingsLock::saveRefusal(busy));
    return;
  }
  // Under the files' hold, before the files or hosts.kvt are written: a form shown
  // before what the page shows changed writes nothing.
  if ((changed || nameResolverChanges()) && changedSinceShown(group)) {
    prefGroup.reset();
    return;
  }
  if (changed) {
    int rc = 0;
    const int result = group.updatePreferenceFiles(rc);
    if (result != 0) handleGroupError(group, result, rc);
  }
  if (showCommonPage) prefGroup.reset();
  updateNameResolver();
}

int TLTermSetCgi::saveTableRows(TerminalPreferenceGroup& group, KVTString& table,
                                KVTString& keyColumn, PostedTable& rows,
                                const KVTString& newRowDefaults) {
  KVT_TRACE_FUNCTION(fn(10));
  int changed = 0;
  for (auto& [number, posted] : rows) {
    KVTString row(number);
    const bool exists = group.rowExists(table, row) != 0;
    if (!exists) {
      // A row is added only with its key cell: an empty row the page offered for
      // adding one stays unused.
      bool keyed = false;
      for (const auto& [column, value] : posted.cells)
        keyed = keyed || (column == keyColumn && value.length() != 0);
      if (!keyed) continue;
      group.addTableRow(table, row);
      changed = 1;
    }
    for (auto& [column, value] : posted.cells) {
      KVTString col(column), current;
      if (column == enabledColumn) {
        const bool enabledNow = group.isTableRowEnabled(table, row) != 0;
        if (value != trueWord && enabledNow) {
          group.disableTableRow(table, row);
          changed = 1;
        } else if (value == trueWord && !enabledNow) {
          group.enableTableRow(table, row);
          changed = 1;
        }
        continue;
      }
      KVTString cell(value);
      if (!exists && cell.length() == 0 && newRowDefaults.length() != 0 &&
          column == KVTString("datastream-type"))
        cell = newRowDefaults;
      getPrefColumnValue(group, table, row, col, current);
      if (current == cell) continue;
      if (!setPrefColumnValue(group, table, row, col, cell))
        refuseFieldOf(fieldPrefix + KVTString(table + "--" + column + "-" + row).change('-', '_'));
      changed = 1;
    }
  }
  // Rows without a key cell go, and the others are numbered from 1 without gaps.
  const unsigned last = lastRow(group, table);
  bool compact = true;
  for (unsigned n = 1; n <= last && compact; ++n) {
    KVTString row(n), key;
    if (!group.rowExists(table, row)) {
      compact = false;
      break;
    }
    getPrefColumnValue(group, table, row, keyColumn, key);
    key.strip();
    compact = key.length() != 0;
  }
  if (!compact) {
    compactTable(group, table, keyColumn);
    changed = 1;
  }
  return changed;
}

void TLTermSetCgi::refuseRowsWithoutKey(TerminalPreferenceGroup& group, KVTString& table,
                                        const KVTString& keyColumn, const PostedTable& rows) {
  for (const auto& [number, posted] : rows) {
    KVTString row(number);
    // A stored row whose key cell is emptied is removed, as the page says.
    if (group.rowExists(table, row)) continue;
    bool keyed = false, typed = false;
    for (const auto& [column, value] : posted.cells) {
      if (column == keyColumn) keyed = value.length() != 0;
      else if (column != enabledColumn && value.length() != 0) typed = true;
    }
    if (keyed || !typed) continue;
    const KVTString field = fieldPrefix + KVTString(table + "--" + keyColumn + "-" + row).change('-', '_');
    noteRefusedValue(field, KVTString(), RefusedWhy::kRowKey);
  }
}

void TLTermSetCgi::applyPrinterChoices(TerminalPreferenceGroup& group, PostedTable& rows) {
  // The default printer is one cell of its row: true in the chosen row (when it is
  // in use), false in a row that held it before; a row that never held it keeps
  // what it had, nil included.
  if (defaultChosen) {
    const unsigned chosen = isRowNumber(defaultPrinterRow) ? defaultPrinterRow.asUnsigned() : 0;
    const unsigned last = std::max(lastRow(group, lprServersTable),
                                   rows.empty() ? 0u : rows.rbegin()->first);
    for (unsigned n = 1; n <= last; ++n) {
      KVTString row(n), current;
      getPrefColumnValue(group, lprServersTable, row, useAsDefaultColumn, current);
      bool inUse = group.rowExists(lprServersTable, row) == 0 || group.isTableRowEnabled(lprServersTable, row);
      auto posted = rows.find(n);
      if (posted != rows.end()) {
        for (const auto& [column, value] : posted->second.cells)
          if (column == enabledColumn) inUse = value == trueWord;
      }
      const bool wanted = n == chosen && inUse;
      if (wanted == (current == trueWord)) continue;
      if (!wanted && current.length() == 0) continue;
      rows[n].cells.emplace_back(useAsDefaultColumn, wanted ? trueWord : falseWord);
    }
  }
  saveTableRows(group, lprServersTable, serverColumn, rows, KVTString("ps"));
}

void TLTermSetCgi::checkPrinterChoices(TerminalPreferenceGroup& group, const PostedTable& rows) {
  if (defaultChosen && defaultPrinterRow.length() != 0 && defaultPrinterRow != defaultWord) {
    bool names = isRowNumber(defaultPrinterRow);
    // The default as stored stays taken when its printer is removed on this save: the
    // default then goes with it.
    unsigned stored = 0;
    for (unsigned n = 1, last = lastRow(group, lprServersTable); n <= last && names; ++n) {
      KVTString row(n), cell;
      getPrefColumnValue(group, lprServersTable, row, useAsDefaultColumn, cell);
      if (cell == trueWord) stored = n;
    }
    if (names && defaultPrinterRow.asUnsigned() != stored) {
      KVTString row(defaultPrinterRow.asUnsigned());
      const auto posted = rows.find(defaultPrinterRow.asUnsigned());
      bool server = group.rowExists(lprServersTable, row) != 0;
      if (posted != rows.end()) {
        // A posted row stands with its server cell; emptied, the row goes.
        for (const auto& [column, value] : posted->second.cells)
          if (column == serverColumn) server = value.length() != 0;
      }
      names = server;
    }
    if (!names) noteRefusedValue(defaultPrinterField, defaultPrinterRow, RefusedWhy::kChoice);
  }
  // A value the file holds, posted back as the page showed it, stays as it stands (the
  // one check let it pass); any other must be one the page offers.
  const std::string_view accessField(static_cast<const char*>(accessChoiceField), accessChoiceField.length());
  if (accessChoiceField.length() != 0 && !postedAsShown(accessField, accessChoice) &&
      !(accessChoice == defaultWord || accessChoice == noneWord || accessChoice == allWord ||
        accessChoice == selectedWord)) {
    noteRefusedValue(accessChoiceField, accessChoice, RefusedWhy::kChoice);
  }
}

void TLTermSetCgi::applyAccessChoice(TerminalPreferenceGroup& group) {
  KVTString localhost("localhost"), empty;
  KVTString* lists[] = {&accessListTable, &serialAccessListTable};
  KVTString* enables[] = {&accessEnabledPref, &serialAccessEnabledPref};
  if (accessChoice == defaultWord) {
    for (KVTString* e : enables) setPrefValue(group, *e, empty);
    for (KVTString* l : lists) {
      KVTString none;
      setPrefValue(group, *l, none);
      disableAllRows(group, *l);
    }
  } else if (accessChoice == noneWord || accessChoice == allWord) {
    for (KVTString* e : enables) {
      KVTString v(accessChoice == noneWord ? trueWord : falseWord);
      setPrefValue(group, *e, v);
    }
    for (KVTString* l : lists) {
      disableAllRows(group, *l);
      group.initializeTable(*l, localhost);
    }
  } else if (accessChoice == selectedWord) {
    for (KVTString* e : enables) {
      KVTString v(trueWord);
      setPrefValue(group, *e, v);
    }
    for (KVTString* l : lists) group.initializeTable(*l, localhost);
  }
}

TLTermSetCgi::ResolverStep TLTermSetCgi::nameResolverStep(KvtFile* file, int& rc) const {
  const KVTString hostConfig = formData.ValueOf(KVTString("KVT_TAG_HOST_CONFIG"));
  if (hostConfig != trueWord && hostConfig != falseWord) return ResolverStep::kNone;
  rc = 0;
  const int exists = file != nullptr && file->fileExist(rc) ? 1 : 0;
  if (file == nullptr) rc = kFileErrOther;
  if (rc != 0) return ResolverStep::kFailed;
  if (hostConfig == trueWord) {
    return formData.ValueOf(hostTableTag) == yesText || !exists ? ResolverStep::kWrite : ResolverStep::kNone;
  }
  return exists ? ResolverStep::kRemove : ResolverStep::kNone;
}

bool TLTermSetCgi::nameResolverChanges() const {
  KvtFile* file = KVTFactory::createTermPrefFile(KVTString(kHostsFile), codeToJob);
  int rc = 0;
  const ResolverStep step = nameResolverStep(file, rc);
  KVTFactory::deleteKvtFile(file);
  return step != ResolverStep::kNone;
}

void TLTermSetCgi::updateNameResolver() {
  KVT_TRACE_FUNCTION(fn(8));
  KvtFile* file = KVTFactory::createTermPrefFile(KVTString(kHostsFile), codeToJob);
  int rc = 0;
  int code = 0;
  bool failed = false;
  switch (nameResolverStep(file, rc)) {
    case ResolverStep::kNone:
      break;
    case ResolverStep::kFailed:
      failed = true;
      break;
    case ResolverStep::kWrite:
      code = updateTerminalNameResolver(rc, codeToJob, latin1ToTarget, targetToLatin1);
      failed = code != 0;
      break;
    case ResolverStep::kRemove:
      failed = !file->deleteFile(rc) || rc != 0;
      break;
  }
  KVTFactory::deleteKvtFile(file);
  if (failed) handleNameResolverError(code, rc);
}

TLMgrCGI::StoredAs TLTermSetCgi::storedAs(std::string_view field) const {
  const KVTString posted(field.data(), static_cast<unsigned>(field.size()));
  if (!isPreference(posted)) return TLTermCgi::storedAs(field);
  const KVTString name = fieldToPrefName(posted);
  const bool cell = name.lastIndexOf("--") != 0;
  const KVTString key = cell ? tableOfName(name) + "--" + columnOfName(name) : name;
  if (cell && columnOfName(name) == enabledColumn) return StoredAs::kChoice;
  for (const auto& named : kNamedKinds) {
    if (key == named.name) return named.kind;
  }
  const ConfigdResource* catalogued = prefGroup ? prefGroup->catalogued(name) : nullptr;
  if (cell || catalogued == nullptr) return StoredAs::kText;
  const KVTString& type = catalogued->getType();
  if (type == "INTEGER") return StoredAs::kNumber;
  if (type == "BOOL" || catalogued->getChoices().numWords() != 0) return StoredAs::kChoice;
  if (type == "KEYWORD") return StoredAs::kWord;
  return StoredAs::kText;
}

bool TLTermSetCgi::numberRangeOf(std::string_view field, long& least, long& most) const {
  const KVTString posted(field.data(), static_cast<unsigned>(field.size()));
  if (!isPreference(posted)) return false;
  const ConfigdResource* catalogued = prefGroup ? prefGroup->catalogued(fieldToPrefName(posted)) : nullptr;
  if (catalogued == nullptr || catalogued->getMinimum().length() == 0 || catalogued->getMaximum().length() == 0)
    return false;
  char* end = nullptr;
  least = std::strtol(static_cast<const char*>(catalogued->getMinimum()), &end, 10);
  if (end == nullptr || *end != '\0') return false;
  most = std::strtol(static_cast<const char*>(catalogued->getMaximum()), &end, 10);
  return end != nullptr && *end == '\0';
}

std::vector<KVTString> TLTermSetCgi::choicesOf(std::string_view field) const {
  const KVTString posted(field.data(), static_cast<unsigned>(field.size()));
  if (!isPreference(posted)) return {};
  const KVTString name = fieldToPrefName(posted);
  // A row's in-use list: true or false, or DEFAULT (not in use), as every field takes it.
  if (name.lastIndexOf("--") != 0 && columnOfName(name) == enabledColumn) return {trueWord, falseWord, defaultWord};
  // Every other field takes "DEFAULT" (the value removed here), and a text field left
  // empty.
  std::vector<KVTString> choices{defaultWord, KVTString()};
  if (name == "pref-screen-background-bitmap-button" || name == "pref-screensaver-bitmap-button") {
    // 0 is what the view shows while the background or screen saver has no kind.
    choices.insert(choices.end(), {KVTString("0"), KVTString("1"), KVTString("2")});
  } else if (name == accessEnabledPref) {
    choices.insert(choices.end(), {noneWord, allWord, selectedWord});
  } else if (const ConfigdResource* catalogued = prefGroup ? prefGroup->catalogued(name) : nullptr) {
    if (catalogued->getType() == "BOOL") choices.insert(choices.end(), {trueWord, falseWord});
    const KVTString& listed = catalogued->getChoices();
    for (unsigned i = 1; i <= listed.numWords(); ++i) choices.push_back(listed.word(i));
  }
  return choices;
}

void TLTermSetCgi::noteShownValues(TerminalPreferenceGroup& group) {
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    if (!isPreference(entry->name)) continue;
    const KVTString decoded = fieldToPrefName(entry->name);
    KVTString shown;
    if (decoded.lastIndexOf("--") != 0) {
      KVTString table = tableOfName(decoded), row = rowOfName(decoded), column = columnOfName(decoded);
      // A row's in-use list offers its two choices only; a row the files lack shows
      // nothing stored.
      if (column == enabledColumn || !group.rowExists(table, row)) continue;
      getPrefColumnValue(group, table, row, column, shown);
    } else {
      KVTString name(decoded);
      if (name == passwordPref) continue;  // never shown
      getPrefValue(group, name, shown);
      if (name == KVTString("boot-prom-update-file")) stripPath(shown);
      if (name == backgroundBitmapPref || name == screensaverBitmapPref) stripBitmapPath(shown);
    }
    noteShownValue(entry->name, shown);
  }
}
