// Startup files as the startup pages edit them, with the environment-variable
// model of the same scope beside it. A file once rewritten must read back as
// itself (both texts), at user and at system scope (one per input, fuzz_modes.h).
// Every program element read is
// then posted back as a page row, and a posted variable is set from the input: what
// the model takes must leave a text that again reads back as itself. A save as the
// pages write it (each changed statement in its place) must mean what the model
// holds: read again, it writes the same texts and has nothing more to change; and a
// text the model wrote has nothing to change at all. A session and a variable added to
// the file as it stands read back as what the model held: no statement kept as it stood
// takes the new ones in.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_string.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"
#include "tests/fuzz/fuzz_modes.h"

namespace {

constexpr const char* kInetNames = "HTTP_PROXY TLB_ENCRYPTION JITC_ENABLED";
constexpr TLMgrScope kScopes[] = {kScopeUser, kScopeSystem};

KVTString text(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }
std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

struct Texts {
  std::string startup;
  std::string envvars;
  bool operator==(const Texts&) const = default;
};

// Reads both texts and writes them again; `edit` may change the model first.
template <typename Edit>
Texts rewrite(const Texts& in, TLMgrScope scope, Edit edit) {
  Texts out;
  {
    KVTString env = text(in.envvars);
    KVTLocaleFile locale(scope, env, nullptr);
    KVTStartupFile model(text(in.startup), &locale, kInetNames, nullptr);
    edit(model);
    out.startup = bytes(model.buildStartupFile());
    KVTString e;
    locale.getFileText(e);
    out.envvars = bytes(e);
  }
  KVTNoKeyElement::cleanUp();
  return out;
}

void readsBackAsItself(const Texts& once, TLMgrScope scope) {
  if (!(rewrite(once, scope, [](KVTStartupFile&) {}) == once)) __builtin_trap();
}

// The texts a page's save leaves (the text read where a file does not change), and
// whether either changes.
template <typename Edit>
Texts saved(const Texts& in, TLMgrScope scope, Edit edit, bool& changes) {
  Texts out = in;
  {
    KVTString env = text(in.envvars);
    KVTLocaleFile locale(scope, env, nullptr);
    KVTStartupFile model(text(in.startup), &locale, kInetNames, nullptr);
    edit(model);
    KVTString s, e;
    const bool startupChanges = model.editedStartupFile(s);
    const bool envChanges = locale.editedFileText(e);
    if (startupChanges) out.startup = bytes(s);
    if (envChanges) out.envvars = bytes(e);
    changes = startupChanges || envChanges;
  }
  KVTNoKeyElement::cleanUp();
  return out;
}

// Posts every element's form variables back as a row of its kind.
void postEveryElement(KVTStartupFile& model) {
  KVTLinkedList pgms;
  model.getPgms(pgms);
  KVTLinkCursor c(pgms);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    auto* pgm = static_cast<KVTProgram*>(c.element());
    KVTElementList row;
    pgm->getHTMLVars(row);
    model.setPgm(row, pgm->getPgmCmdType(), pgm->getApplType());
  }
}

// The lines of a text in sorted order: the statements a model writes, whatever order
// the variables added or filled in take among them.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A new 5250 session and a new plain variable, as the pages add them.
void addSessionAndVariable(KVTStartupFile& model) {
  KVTElementList row;
  row.add(new HTMLVariable("KVT_SUB_5250*HOSTNAME", "fuzzadded"));
  model.setPgm(row, kCmdRun, kAppl5250);
  row.removeAll();
  model.setEnv("FUZZ_ADDED", "1", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (TLMgrScope scope : kvt_fuzz::modesOf(data, size, kScopes)) {
    const Texts once = rewrite(Texts{input, ""}, scope, [](KVTStartupFile&) {});
    readsBackAsItself(once, scope);
    const Texts posted = rewrite(once, scope, [&input](KVTStartupFile& model) {
      postEveryElement(model);
      const std::string value = input.substr(0, 64);
      model.setEnv("FUZZ_VALUE", text(value), 0);
      model.setSource(text(value));
    });
    readsBackAsItself(posted, scope);
    bool changes = false;
    saved(once, scope, [](KVTStartupFile&) {}, changes);
    if (changes) __builtin_trap();
    const Texts edited = saved(once, scope, [&input](KVTStartupFile& model) {
      postEveryElement(model);
      const std::string value = input.substr(0, 64);
      model.setEnv("FUZZ_VALUE", text(value), 0);
      model.setSource(text(value));
    }, changes);
    if (!(rewrite(edited, scope, [](KVTStartupFile&) {}) == posted)) __builtin_trap();
    saved(edited, scope, [](KVTStartupFile&) {}, changes);
    if (changes) __builtin_trap();
    const Texts added = saved(Texts{input, ""}, scope, addSessionAndVariable, changes);
    const std::string readBack = rewrite(added, scope, [](KVTStartupFile&) {}).startup;
    const std::string held = rewrite(Texts{input, ""}, scope, addSessionAndVariable).startup;
    if (linesOf(readBack) != linesOf(held)) {
      // What differs, so a finding says why as it stops.
      std::fprintf(stderr, "saved:\n%s\n--\nread back:\n%s\n--\nheld:\n%s\n", added.startup.c_str(),
                   readBack.c_str(), held.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
