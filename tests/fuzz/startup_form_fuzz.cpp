// The posted form of a startup-settings page (the input is the form body, as the
// browser sends it) applied to a scope's startup and environment models the way
// the startup set page applies it: a form the page does not refuse leaves texts
// that read back as themselves, at user and at system scope and as the RUN and the
// MENUITEM page (one of these per input, fuzz_modes.h), so no posted value can break
// a statement or add one.
//
// And the untouched save: the input's values also make a stored file (each value in a
// statement of a shape its field's name picks: whatever bytes it holds, a CR, a tab,
// a NUL, a quote among them). Each page (RUN, MENUITEM, SET, INET) shows it, a browser
// sends back what it makes of each field (written here apart from the pages' code: a
// text field loses its CR and LF, a list or text area sends its breaks as CR LF, no
// NUL is ever shown), and the save that follows takes it without a refusal and leaves
// the file as it was, byte for byte.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_post_data.h"
#include "pages/startup/startup_posted_form.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_pgm.h"
#include "startup/kvt_program.h"
#include "startup/kvt_startup_file.h"
#include "tests/fuzz/fuzz_modes.h"
#include "tests/fuzz/posted_form_input.h"

namespace {

constexpr const char* kInetNames = "FULL_NAME\nHTTP_PROXY\nTLB_ENCRYPTION\n";
constexpr const char* kStored =
    "VERSION R3M0\r\nSET EDITOR vi\r\nSET MY-VAR 1\r\nSET FULL_NAME Bob\r\nSET HTTP_PROXY NO\r\n"
    "RUN tl5250 stored\r\n"
    "RUN tl3270 h -port 99999 -geometry 1x1 -geometry 2x2 -cols 100\r\n"
    "RUN loadb webnav u -x y\r\n"
    "MENUITEM \"Mail\" rsh localhost xmail\r\n";

std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

struct Page {
  TLMgrScope scope;
  PgmCmdType type;
};
constexpr Page kPages[] = {
    {kScopeUser, kCmdRun}, {kScopeUser, kCmdMenuItem}, {kScopeSystem, kCmdRun}, {kScopeSystem, kCmdMenuItem}};

struct Texts {
  std::string startup;
  std::string envvars;
  bool operator==(const Texts&) const = default;
};

Texts textsOf(KVTStartupFile& model, KVTLocaleFile& locale) {
  Texts out;
  out.startup = bytes(model.buildStartupFile());
  KVTString env;
  locale.getFileText(env);
  out.envvars = bytes(env);
  return out;
}

// The texts the page would write after applying the form at a scope; false when
// the page refuses the form.
bool applied(const KVTElementList& entries, TLMgrScope scope, PgmCmdType type, Texts& out) {
  KVTString none;
  KVTLocaleFile locale(scope, none, nullptr);
  KVTStartupFile model(KVTString(kStored), &locale, kInetNames, nullptr);
  StartupPostedForm form(entries, model);
  if (form.unstorableField().length() != 0) return false;
  // What the rows show of the stored statements and cannot show, as the page keeps it.
  const StartupPostedForm::StoredChoices kept = form.storedChoices(type);
  form.keepStoredChoices(kept);
  if (type == kCmdRun) model.deleteAllRun(); else model.deleteAllMenu();
  model.deleteAllEnv();
  if (form.applyRows(type, true, nullptr).length() != 0) return false;
  if (type == kCmdRun) form.applyPlainBoxes(type);
  if (form.applyInternetVariables().length() != 0 || form.applyGeneralVariables().length() != 0) return false;
  out = textsOf(model, locale);
  return true;
}

void readsBackAsItself(const Texts& once, TLMgrScope scope) {
  KVTString env(once.envvars.data(), static_cast<unsigned>(once.envvars.size()));
  KVTLocaleFile locale(scope, env, nullptr);
  KVTStartupFile model(KVTString(once.startup.data(), static_cast<unsigned>(once.startup.size())), &locale,
                       kInetNames, nullptr);
  const Texts again = textsOf(model, locale);
  if (!(again == once)) {
    // What differs, so a finding says why as it stops.
    std::fprintf(stderr, "first save:\n%s\n--\n%s\nsecond save:\n%s\n--\n%s\n", once.startup.c_str(),
                 once.envvars.c_str(), again.startup.c_str(), again.envvars.c_str());
    __builtin_trap();
  }
}

// ---- The untouched save ----

// What a browser sends back for a value a page shows: the page drops a NUL; its line
// breaks are read as one each; a text field loses them, anything else sends CR LF.
std::string browserSends(std::string_view shown, bool textField) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '\0') continue;
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
    if (!textField) out += "\r\n";
  }
  return out;
}

// A model value as a page shows it in its field (a quote held as "&quot;" shown as one).
std::string shownOf(const KVTString& value) {
  std::string text = bytes(value);
  for (std::size_t at; (at = text.find("&quot;")) != std::string::npos;) text.replace(at, 6, "\"");
  return text;
}

// The statements the input's values make, one a value (a LF in one begins another).
std::string storedOf(const KVTElementList& entries) {
  static const char* const kShapes[][2] = {
      {"RUN ", ""},
      {"MENUITEM ", ""},
      {"SET ", ""},
      {"RUN tl3270 m -title \"", "\""},
      {"RUN rsh r xterm ", ""},
      {"SET BAR ", ""},
      {"MENUITEM \"", "\" tl5250 h"},
      {"RUN tl5250 h -title \"", "\" -port 99999 "},
      {"RUN tlterm -host ", ""},
      {"SET FULL_NAME ", ""},
  };
  constexpr std::size_t kCount = sizeof kShapes / sizeof kShapes[0];
  std::string text = "VERSION R3M0\r\n";
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    std::size_t shape = 0;
    for (const char b : bytes(entry->name)) shape = shape * 31 + static_cast<unsigned char>(b);
    text += kShapes[shape % kCount][0] + bytes(entry->value) + kShapes[shape % kCount][1] + "\r\n";
  }
  return text;
}

enum class PageKind { kRun, kMenu, kSet, kInet };

struct FormBuilder {
  KVTElementList entries;
  void add(const std::string& name, const std::string& value) {
    entries.add(new POSTentry(KVTString(name.data(), static_cast<unsigned>(name.size())),
                              KVTString(value.data(), static_cast<unsigned>(value.size()))));
  }
  ~FormBuilder() { entries.removeAll(); }
};

// The rows of the programs of one statement type, per kind, as the page shows them
// (a RUN page shows a kind's plain program as its box), posted back as a browser sends them.
void addProgramRows(KVTStartupFile& model, PgmCmdType type, FormBuilder& form) {
  constexpr ApplType kKinds[] = {kAppl5250,         kApplJvm,        kApplRsh,   kAppl3270,    kApplMosaic,
                                 kApplAppletViewer, kApplWebBrowser, kApplVt320, kApplLocalPgm};
  for (ApplType kind : kKinds) {
    KVTLinkedList programs;
    model.getPgms(programs, type, kind);
    bool plainShown = type != kCmdRun || *kvtPlainBoxOf(kind) == '\0';
    unsigned row = 0;
    KVTLinkCursor c(programs);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* program = static_cast<KVTProgram*>(c.element());
      if (!plainShown && model.showsAsPlainBox(*program)) {
        plainShown = true;
        form.add(kvtPlainBoxOf(kind), "YES");
        continue;
      }
      ++row;
      KVTElementCursor v(program->getHTMLVars());
      for (v.setToFirst(); v.isValid(); v.setToNext()) {
        const auto* var = static_cast<const HTMLVariable*>(v.element());
        const std::string key = bytes(var->name);
        const bool textField = !kvtIsChoiceFormField(key) && key != "KVT_SUB_JVM*D";
        form.add(key + "_" + std::to_string(row), browserSends(shownOf(var->value), textField));
      }
    }
    programs.removeAll();
  }
}

void addVariables(const KVTElementList& variables, const char* prefix, bool textField, FormBuilder& form) {
  KVTElementCursor c(variables);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* v = static_cast<const KVTEnvironmentVar*>(c.element());
    std::string value = shownOf(v->value);
    if (!textField) {
      // The general variables' lists: their words, or the stored value as its own option.
      value = value == "YES" ? "ENABLE" : value == "NO" ? "DISABLE" : value.empty() ? "DEFAULT" : value;
    }
    form.add(prefix + bytes(v->name), browserSends(value, textField));
  }
}

// The form the page of that kind shows for the model, as a browser sends it back.
void shownForm(KVTStartupFile& model, PageKind kind, FormBuilder& form) {
  KVTElementList variables;
  switch (kind) {
    case PageKind::kRun:
      addProgramRows(model, kCmdRun, form);
      break;
    case PageKind::kMenu:
      addProgramRows(model, kCmdMenuItem, form);
      model.getAllGen(variables);
      addVariables(variables, "KVT_SUB_GEN*", false, form);
      break;
    case PageKind::kSet: {
      model.getAllEnv(variables);
      unsigned row = 0;
      KVTElementCursor c(variables);
      for (c.setToFirst(); c.isValid(); c.setToNext()) {
        const auto* v = static_cast<const KVTEnvironmentVar*>(c.element());
        ++row;
        form.add("KVT_SUB_ENV*NAME_" + std::to_string(row), browserSends(shownOf(v->name), true));
        form.add("KVT_SUB_ENV*SETTING_" + std::to_string(row), browserSends(shownOf(v->value), true));
      }
      break;
    }
    case PageKind::kInet:
      model.getAllInet(variables);
      addVariables(variables, "KVT_INET_", true, form);
      break;
  }
  variables.removeAll();
}

void untouchedSaveKeepsTheFile(const std::string& stored, PageKind kind) {
  const KVTString text(stored.data(), static_cast<unsigned>(stored.size()));
  KVTString none;
  KVTLocaleFile shownLocale(kScopeUser, none, nullptr);
  KVTStartupFile shownModel(text, &shownLocale, kInetNames, nullptr);
  FormBuilder form;
  shownForm(shownModel, kind, form);

  KVTLocaleFile locale(kScopeUser, none, nullptr);
  KVTStartupFile model(text, &locale, kInetNames, nullptr);
  StartupPostedForm posted(form.entries, model);
  const PgmCmdType type = kind == PageKind::kMenu ? kCmdMenuItem : kCmdRun;
  const StartupPostedForm::Untouched untouched = posted.untouchedFields(type, &StartupPostedForm::shownAsOnPage);
  posted.keepUntouched(untouched);
  const StartupPostedForm::StoredChoices kept = posted.storedChoices(type);
  posted.keepStoredChoices(kept);
  const char* refused = nullptr;
  if (posted.unstorableField().length() != 0) refused = "unstorable";
  if (kind == PageKind::kRun) model.deleteAllRun();
  if (kind == PageKind::kMenu) model.deleteAllMenu();
  if (kind == PageKind::kSet) model.deleteAllEnv();
  if (refused == nullptr && kind != PageKind::kInet) {
    if (posted.applyRows(type, kind != PageKind::kSet, nullptr).length() != 0) refused = "rows";
    if (kind == PageKind::kRun) posted.applyPlainBoxes(type);
    if (kind == PageKind::kMenu && posted.applyGeneralVariables().length() != 0) refused = "general variables";
  }
  if (refused == nullptr && kind == PageKind::kInet && posted.applyInternetVariables().length() != 0)
    refused = "Internet variables";
  KVTString startupAfter = text;
  KVTString envAfter;
  const bool startupChanged = refused == nullptr && model.editedStartupFile(startupAfter);
  const bool envChanged = refused == nullptr && locale.editedFileText(envAfter);
  if (refused != nullptr || startupChanged || envChanged) {
    std::string sent;
    KVTElementCursor c(form.entries);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      const auto* e = static_cast<const POSTentry*>(c.element());
      sent += bytes(e->name) + "=" + bytes(e->value) + "\n";
    }
    std::fprintf(stderr, "page %d, stored:\n%s\n--\nsent back:\n%s--\n%s\n%s\n", static_cast<int>(kind),
                 stored.c_str(), sent.c_str(), refused != nullptr ? refused : "changed to:",
                 refused != nullptr ? "" : (bytes(startupAfter) + "\n--\n" + bytes(envAfter)).c_str());
    __builtin_trap();
  }
}

constexpr PageKind kPageKinds[] = {PageKind::kRun, PageKind::kMenu, PageKind::kSet, PageKind::kInet};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvt_fuzz::withPostedForm(data, size, [&](const CPOSTData& form) {
    for (const Page& page : kvt_fuzz::modesOf(data, size, kPages)) {
      Texts once;
      if (applied(form.getEntries(), page.scope, page.type, once)) readsBackAsItself(once, page.scope);
    }
    const std::string stored = storedOf(form.getEntries());
    for (const PageKind kind : kvt_fuzz::modesOf(data, size, kPageKinds)) untouchedSaveKeepsTheFile(stored, kind);
  });
  return 0;
}
