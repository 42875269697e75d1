// The posted form as the pages' one check of what a save takes reads it (the input is
// the form body, as the browser sends it): each field looked up in the declarations of
// the startup, language and Java viewer pages, by its name and its row number
// (findDeclaredField, withoutRowNumber), its value held against its kind, its list and
// its range (breaksKind, offersEach, javaSizeRange). No field name or value may crash
// the lookup, a row number is only ever "_" and digits at the end, a range never ends
// below its start, and a control character never passes a stored kind but lines.
#include <cstdint>
#include <string>

#include "pages/framework/declared_fields.h"
#include "pages/hardware/tl_java_cgi.h"
#include "pages/startup/tl_startup_set_cgi.h"
#include "tests/fuzz/posted_form_input.h"

namespace {

using Kind = TLMgrCGI::StoredAs;

bool holdsControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void checkField(const TLMgrCGI& page, std::span<const DeclaredField> table, const POSTentry& entry) {
  const std::string_view name(static_cast<const char*>(entry.name), entry.name.length());
  const std::string_view value(static_cast<const char*>(entry.value), entry.value.length());
  const std::string_view key = withoutRowNumber(name);
  if (name.substr(0, key.size()) != key) __builtin_trap();
  if (key.size() != name.size()) {
    const std::string_view row = name.substr(key.size());
    if (row.size() < 2 || row[0] != '_' || row.find_first_not_of("0123456789", 1) != std::string_view::npos)
      __builtin_trap();
  }
  if (const DeclaredField* declared = findDeclaredField(table, name)) {
    if (!(declared->key == name || declared->key == key || (declared->key.starts_with('*') && key.ends_with(declared->key))))
      __builtin_trap();
    for (const KVTString& choice : declaredChoices(*declared))
      if (choice.length() > declared->choices.size()) __builtin_trap();
  }
  const Kind kind = page.storedAs(name);
  const std::vector<KVTString> choices = page.choicesOf(name);
  TLMgrCGI::RefusedWhy why = TLMgrCGI::RefusedWhy::kControl;
  const bool broken = TLMgrCGI::breaksKind(entry.value, kind, why);
  const bool stored = kind != Kind::kNotStored && kind != Kind::kUndeclared && kind != Kind::kLines;
  if (stored && holdsControl(value) && !broken) __builtin_trap();
  (void)TLMgrCGI::offersEach(choices, value, kind == Kind::kChoices);
  long least = 0, most = 0;
  if (javaSizeRange(entry.value, least, most) && !(1 <= least && least <= most)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TLStartupSetCgi startup;
  static const TLLocaleSetCgi language;
  static const TLJavaSetCgi java;
  kvt_fuzz::withPostedForm(data, size, [&](const CPOSTData& form) {
    KVTElementCursor c(form.getEntries());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      const auto& entry = *static_cast<const POSTentry*>(c.element());
      checkField(startup, TLStartupCgi::declaredFields(), entry);
      checkField(language, TLLocaleSetCgi::declaredFields(), entry);
      checkField(java, TLJavaCgi::declaredFields(), entry);
    }
  });
  return 0;
}
