// Helpers for the tests of the startup models: a fixture that frees the
// registered elements after each test, posted rows built from name-value
// pairs, and the form variables of an element as plain strings.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/kvt_element.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_string.h"
#include "startup/kvt_pgm.h"

namespace startuptest {

inline std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
inline KVTString kvt(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// Every element the models create is registered; free them after each test
// (the models and elements on the stack are gone by then).
class ElementTest : public testing::Test {
 protected:
  void TearDown() override { KVTNoKeyElement::cleanUp(); }
};

// A posted page row.
inline void post(KVTElementList& list, std::initializer_list<std::pair<const char*, std::string>> fields) {
  for (const auto& [name, value] : fields) list.add(new HTMLVariable(name, kvt(value)));
}

// The value of an element's form variable; "<absent>" when it has none.
inline std::string var(const KVTProgram& pgm, const char* name) {
  auto* v = dynamic_cast<HTMLVariable*>(pgm.getHTMLVars().elementWithKey(name));
  return v ? str(v->value) : std::string("<absent>");
}

// The names of a list's form variables, in order, joined by blanks.
inline std::string names(const KVTElementList& list) {
  std::string out;
  KVTElementCursor c(list);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    if (!out.empty()) out += ' ';
    out += str(static_cast<HTMLVariable*>(c.element())->name);
  }
  return out;
}

}  // namespace startuptest
