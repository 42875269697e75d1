// TLStartupSetCgi: the checks of the posted startup form and its application to
// the scope's models (rows of programs and environment variables, plain-program
// check boxes, general and Internet variables). Nothing here touches a file.
#include <algorithm>
#include <cstring>

#include "foundation/kvt_post_data.h"
#include "pages/startup/startpages_trace.h"
#include "pages/startup/tl_startup_set_cgi.h"
#include "startup/kvt_startup_file.h"
#include "startup/kvt_value_escapes.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupSetCgi, number);
}

// The check boxes of the RUN page that stand for a kind's plain program, in the
// order their programs are added.
struct PlainBox {
  const char* name;
  ApplType kind;
};
constexpr PlainBox kPlainBoxes[] = {
    {"KVT_SUB_MOSAIC*PLAIN", kApplMosaic}, {"KVT_SUB_TL*PLAIN", kApplWebBrowser},
    {"KVT_SUB_3270*PLAIN", kAppl3270},     {"KVT_SUB_5250*PLAIN", kAppl5250},
    {"KVT_SUB_VT320*PLAIN", kApplVt320},
};

// The kinds whose rows a page may post.
constexpr ApplType kRowKinds[] = {kAppl5250, kApplJvm,        kApplRsh,   kAppl3270,     kApplMosaic,
                                  kApplAppletViewer, kApplWebBrowser, kApplVt320, kApplLocalPgm, kApplEnv};

// The one field whose value may hold line breaks: they separate the Java properties.
const char kPropertiesKey[] = "KVT_SUB_JVM*D";

bool startsWith(const KVTString& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.length() >= n && std::memcmp(static_cast<const char*>(s), prefix, n) == 0;
}

bool holdsNul(const KVTString& s) {
  return std::memchr(static_cast<const char*>(s), '\0', s.length()) != nullptr;
}

// Splits a posted field name at its last "_" into key and row: true when there is
// a "_" at all; row is 0 unless what follows is a row number (decimal digits, no
// leading zero, from 1; nine digits at most).
bool splitRowField(const KVTString& field, KVTString& key, unsigned& row) {
  const char* text = field;
  const char* last = std::strrchr(text, '_');
  row = 0;
  if (last == nullptr) return false;
  key = KVTString(text, static_cast<unsigned>(last - text));
  const char* digits = last + 1;
  const std::size_t n = std::strlen(digits);
  if (n == 0 || n > 9 || digits[0] == '0') return true;
  unsigned number = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return true;
    number = number * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  row = number;
  return true;
}

// The key of a row's removal box: the kind's part of a row key and "REMOVE"
// ("KVT_SUB_5250*REMOVE" of "KVT_SUB_5250*HOSTNAME").
KVTString removeKeyOf(const KVTString& rowKey) {
  const char* text = rowKey;
  const char* star = std::strchr(text, '*');
  KVTString key = star ? KVTString(text, static_cast<unsigned>(star - text + 1)) : rowKey;
  key += "REMOVE";
  return key;
}

const POSTentry* postedField(const CPOSTData& form, const KVTString& name) {
  return static_cast<const POSTentry*>(form.getEntries().elementWithKey(name));
}

KVTString rowField(const KVTString& key, unsigned row) {
  KVTString field(key);
  field += "_";
  field += KVTString(row);
  return field;
}

}  // namespace

void TLStartupSetCgi::refuseRowField(const KVTString& key, unsigned row) {
  refuseField(static_cast<const char*>(rowField(key, row)));
}

void TLStartupSetCgi::checkPostedStartupFields() {
  KVT_TRACE_FUNCTION(fn(20));
  // The keys of every row a page may post.
  KVTElementList rowKeys;
  for (ApplType kind : kRowKinds) {
    KVTElementList keys;
    startupModel->getApplHTMLVars(keys, kind);
    rowKeys += keys;
  }
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const KVTString& name = entry->name;
    // Only these fields reach the files; the hidden fields have their own readers.
    if (!startsWith(name, "KVT_SUB_") && !startsWith(name, "KVT_INET_")) continue;
    KVTString key;
    unsigned row = 0;
    const bool keyed = splitRowField(name, key, row) && rowKeys.containsElementWithKey(key);
    const bool properties = keyed && key == kPropertiesKey;
    if (properties ? holdsNul(entry->value) : kvtHoldsLineBreakOrNul(entry->value) != 0) {
      refuseField(static_cast<const char*>(name));
    }
    // A row field without its row number: the page was not built from a template
    // this program knows, and guessing its row could put a value in the wrong one.
    if (keyed && row == 0) refuseField(static_cast<const char*>(name));
    if (keyed || !rowKeys.containsElementWithKey(name)) continue;
    const bool plainBox = std::any_of(std::begin(kPlainBoxes), std::end(kPlainBoxes),
                                      [&](const PlainBox& b) { return name == b.name; });
    if (!plainBox) refuseField(static_cast<const char*>(name));
  }
}

void TLStartupSetCgi::postedRowNumbers(const KVTStartupFile& model, std::vector<unsigned>& rows) {
  KVTElementList seeds;
  model.getSeedHTMLVars(seeds);
  rows.clear();
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    KVTString key;
    unsigned row = 0;
    const auto* entry = static_cast<const POSTentry*>(c.element());
    if (splitRowField(entry->name, key, row) && row != 0 && seeds.containsElementWithKey(key)) {
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

void TLStartupSetCgi::processUNQVars(KVTStartupFile& model, const PgmCmdType type) {
  KVT_TRACE_FUNCTION(fn(21));
  KVTElementList seeds;
  model.getSeedHTMLVars(seeds);
  // Every posted row is read, in row order and then in the order of the kinds;
  // a gap in the numbers loses nothing.
  std::vector<unsigned> rows;
  postedRowNumbers(model, rows);
  const bool programsPage = commandType == kStartupRun || commandType == kStartupMenuItem;
  for (unsigned n : rows) {
    KVTElementCursor s(seeds);
    for (s.setToFirst(); s.isValid(); s.setToNext()) {
      const KVTString& seed = s.element()->getKey();
      if (postedField(formData, rowField(seed, n)) == nullptr) continue;
      // The row's "Remove" box ("KVT_SUB_5250*REMOVE_3") leaves it out.
      if (postedField(formData, rowField(removeKeyOf(seed), n)) != nullptr) continue;
      const ApplType kind = model.getApplType(seed);
      KVTElementList keys;
      model.getApplHTMLVars(keys, kind);
      if (kind == kApplEnv) {
        const POSTentry* name = postedField(formData, rowField("KVT_SUB_ENV*NAME", n));
        const POSTentry* setting = postedField(formData, rowField("KVT_SUB_ENV*SETTING", n));
        KVTString varName = name ? name->value : KVTString();
        varName.strip();
        const KVTString value = setting ? setting->value : KVTString();
        if (varName.length() == 0 || value.length() == 0) continue;  // half a row sets nothing
        if (varName == "KVT_GROUP_PREFS") refuseRowField("KVT_SUB_ENV*NAME", n);  // follows GROUP
        if (varName == "GROUP" && scope == kScopeUser) {
          KVTString group(value);
          group.strip();
          requireUsersGroup(group, rowField("KVT_SUB_ENV*SETTING", n));
        }
        if (!model.setEnv(varName, value, 0)) refuseRowField("KVT_SUB_ENV*NAME", n);
        continue;
      }
      if (!programsPage) continue;
      KVTElementList row;
      KVTElementCursor k(keys);
      for (k.setToFirst(); k.isValid(); k.setToNext()) {
        const KVTString& key = k.element()->getKey();
        const POSTentry* field = postedField(formData, rowField(key, n));
        if (field == nullptr || field->value.length() == 0) continue;
        row.add(new HTMLVariable(key, field->value));
      }
      if (row.numberOfElements() == 0) continue;
      const KVTPgm* program = model.setPgm(row, type, kind);
      row.removeAll();
      if (program != nullptr && program->getRefusedField().length() != 0) {
        refuseRowField(program->getRefusedField(), n);
      }
    }
  }
}

void TLStartupSetCgi::processNonUNQVars(KVTStartupFile& model, const PgmCmdType type) {
  KVT_TRACE_FUNCTION(fn(22));
  if (commandType == kStartupRun) {
    for (const PlainBox& box : kPlainBoxes) {
      if (postedField(formData, box.name) == nullptr) continue;
      KVTElementList row;
      row.add(new HTMLVariable(box.name, ""));
      model.setPgm(row, type, box.kind);
      row.removeAll();
    }
  } else if (commandType == kStartupMenuItem) {
    processGenVars(model);
    installedSource =
        scope == kScopeSystem && postedField(formData, "KVT_SUB_INSTALLED_SOURCE") != nullptr ? 1 : 0;
  }
}

void TLStartupSetCgi::processInetVars(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(23));
  KVTElementList vars;
  model.getAllInet(vars);
  KVTElementCursor c(vars);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString name = c.element()->getKey();
    KVTString field("KVT_INET_");
    field += name;
    // An empty field empties the variable; a field the page did not post leaves it.
    if (const POSTentry* posted = postedField(formData, field)) {
      if (!model.setEnv(name, posted->value, 0)) refuseField(static_cast<const char*>(field));
    }
  }
}

void TLStartupSetCgi::processGenVars(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(24));
  KVTElementList vars;
  model.getAllGen(vars);
  KVTElementCursor c(vars);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString name = c.element()->getKey();
    KVTString field("KVT_SUB_GEN*");
    field += name;
    if (const POSTentry* posted = postedField(formData, field)) {
      if (!model.setEnv(name, posted->value, 0)) refuseField(static_cast<const char*>(field));
    }
  }
}
