// Environment-variable files as their model reads them. A file once rewritten must
// read back as itself at every scope (one per input, fuzz_modes.h), and after every
// form field has been set from the input (a value the model takes may not break a
// line of the file). A save as the language page writes it (each changed statement
// in its place) must mean what the model holds, and a text the model wrote has
// nothing to change.
#include <cstdint>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_string_set.h"
#include "startup/kvt_locale_file.h"
#include "tests/fuzz/fuzz_modes.h"

namespace {

constexpr TLMgrScope kScopes[] = {kScopeUser, kScopeGroup, kScopeSystem};

KVTString text(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }
std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

template <typename Edit>
std::string rewrite(const std::string& in, TLMgrScope scope, Edit edit) {
  std::string out;
  {
    KVTString t = text(in);
    KVTLocaleFile model(scope, t, nullptr);
    edit(model);
    KVTString written;
    model.getFileText(written);
    out = bytes(written);
  }
  KVTNoKeyElement::cleanUp();
  return out;
}

// The text a save leaves (the text read when nothing changes), and whether it changes.
template <typename Edit>
std::string saved(const std::string& in, TLMgrScope scope, Edit edit, bool& changes) {
  std::string out = in;
  {
    KVTString t = text(in);
    KVTLocaleFile model(scope, t, nullptr);
    edit(model);
    KVTString written;
    changes = model.editedFileText(written);
    if (changes) out = bytes(written);
  }
  KVTNoKeyElement::cleanUp();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto none = [](KVTLocaleFile&) {};
  for (TLMgrScope scope : kvt_fuzz::modesOf(data, size, kScopes)) {
    const std::string once = rewrite(input, scope, none);
    if (rewrite(once, scope, none) != once) __builtin_trap();
    const std::string value = input.substr(0, 64);
    const auto post = [&value](KVTLocaleFile& model) {
      KvtStringSet names;
      model.getAllInpHtmlNames(names);
      KvtStringSet::Cursor c(names);
      for (c.setToFirst(); c.isValid(); c.setToNext()) model.setEnvHtml(c.element(), text(value));
    };
    const std::string posted = rewrite(once, scope, post);
    if (rewrite(posted, scope, none) != posted) __builtin_trap();
    bool changes = false;
    saved(once, scope, none, changes);
    if (changes) __builtin_trap();
    const std::string edited = saved(once, scope, post, changes);
    if (rewrite(edited, scope, none) != posted) __builtin_trap();
    saved(edited, scope, none, changes);
    if (changes) __builtin_trap();
  }
  return 0;
}
