// The posted form of a startup-settings page (the input is the form body, as the
// browser sends it) applied to a scope's startup and environment models the way
// the startup set page applies it: a form the page does not refuse leaves texts
// that read back as themselves, at user and at system scope and as the RUN and the
// MENUITEM page (one of these per input, fuzz_modes.h), so no posted value can break
// a statement or add one.

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_post_data.h"
#include "pages/startup/startup_posted_form.h"
#include "startup/kvt_locale_file.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvt_fuzz::withPostedForm(data, size, [&](const CPOSTData& form) {
    for (const Page& page : kvt_fuzz::modesOf(data, size, kPages)) {
      Texts once;
      if (applied(form.getEntries(), page.scope, page.type, once)) readsBackAsItself(once, page.scope);
    }
  });
  return 0;
}
