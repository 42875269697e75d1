// The catalogue "configd.doc" as the hardware-preference model reads it. A catalogue
// that reads without error gives elements that each have an effective time and a
// type, and tables whose columns stand at positions 1, 2, 3 ...; a preference file
// read against it rewrites to a text that reads back as itself.
#include <cstdint>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"

namespace {

constexpr const char* kFile =
    "#version R3M0\n# a comment\nset a=1\nset t[-1]={\"x y\" 2}\n#set t[-1]={nil 3}\n"
    "set t={{z}}\nset b=\"q\\\"\"\n# trailer\n";

std::string bytes(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

bool described(const Resource* r) {
  return r->getEffectiveTime().length() > 0 && r->getType().length() > 0;
}

std::string rewrite(const KVTString& catalogue, const KVTString& file) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  if (group.readCatalogueText(catalogue) != 0) __builtin_trap();
  group.readStatementText(file, 0);
  KVTString systemText, scopeText;
  group.composeFileTexts(systemText, scopeText);
  return bytes(scopeText);
}

void check(const KVTString& catalogue) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  if (group.readCatalogueText(catalogue) != 0) return;

  KVTLinkCursor r(group.getResources());
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    if (!described(static_cast<Resource*>(static_cast<ConfigdResource*>(r.element())))) {
      __builtin_trap();
    }
  }
  KVTLinkCursor t(group.getTables());
  for (t.setToFirst(); t.isValid(); t.setToNext()) {
    auto* table = static_cast<TableDescriptor*>(t.element());
    if (!described(table->getTableHeader())) __builtin_trap();
    int position = 0;
    KVTLinkCursor c(table->getTableColumnSet());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* column = static_cast<ColumnResource*>(c.element());
      if (!described(column) || column->getPosition() != ++position) __builtin_trap();
    }
  }

  const std::string once = rewrite(catalogue, kFile);
  if (rewrite(catalogue, KVTString(once.data(), static_cast<unsigned>(once.size()))) != once) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(KVTString(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)));
  // The models leave their elements registered, as the programs do until they end.
  KVTNoKeyElement::cleanUp();
  return 0;
}
