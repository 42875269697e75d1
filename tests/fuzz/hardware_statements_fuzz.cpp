// The terminals' hardware preference files as the model reads them. A file once
// rewritten must read back as itself: a second load and save may change nothing more,
// whether the text stands in the system file or in a scope file. Every cell of every
// row read is then given out and set back, which must give the same cell again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Preferences of the three kinds of value, the two boot files, and two tables.
constexpr const char* kCatalogue =
    "NAME unit-initial-locale\nEFFECT LOGON\nTYPE KEYWORD\n"
    "NAME tcpip-dns-default-domain\nEFFECT RESTART\nTYPE STRING\n"
    "NAME boot-prom-update-file\nEFFECT RESTART\nTYPE STRING\n"
    "NAME boot-token-ring-update-file\nEFFECT RESTART\nTYPE STRING\n"
    "NAME print-access-control-enabled\nEFFECT IMMEDIATE\nTYPE BOOL\n"
    "NAME print-lpr-servers\nEFFECT IMMEDIATE\nTYPE TABLE\nBEGIN\n"
    "NAME server\nEFFECT IMMEDIATE\nTYPE STRING\n"
    "NAME banner-page\nEFFECT IMMEDIATE\nTYPE BOOL\n"
    "NAME copies\nEFFECT IMMEDIATE\nTYPE INTEGER\nEND\n"
    "NAME pref-environment\nEFFECT LOGON\nTYPE TABLE\nBEGIN\n"
    "NAME name\nEFFECT LOGON\nTYPE STRING\n"
    "NAME value\nEFFECT LOGON\nTYPE STRING\nEND\n";

KVTString text(const std::string& s) {
  return KVTString(s.data(), static_cast<unsigned>(s.size()));
}
std::string bytes(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

// The catalogue, read once: it is fixed data, and every model takes a copy of it.
const TerminalPreferenceGroup& catalogue() {
  static const TerminalPreferenceGroup* read = [] {
    auto* group = new TerminalPreferenceGroup(nullptr, nullptr, nullptr);
    if (group->readCatalogueText(kCatalogue) != 0) __builtin_trap();
    return group;
  }();
  return *read;
}

std::string rewrite(const KVTString& file, int isSystem) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  group.copyCatalogue(catalogue());
  group.readStatementText(file, isSystem);
  KVTString systemText, scopeText;
  group.composeFileTexts(systemText, scopeText);
  return bytes(isSystem ? systemText : scopeText);
}

// A model whose system file is in use (so that its setters apply), loaded from a
// missing system file: the catalogue is read from a scratch install tree, and the
// working directory is given back at once.
void loadFromScratchTree(TerminalPreferenceGroup& group) {
  static const std::string root = [] {
    const std::string dir = kvt_fuzz::scratchDir();
    std::filesystem::create_directories(dir + "/tessel/prodbase/configs");
    std::ofstream(dir + "/tessel/prodbase/configs/configd.doc") << kCatalogue;
    return dir;
  }();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || chdir(root.c_str()) != 0) __builtin_trap();
  int rc = 0;
  KVTString path("absent.kvt");
  const int result = group.readPreferenceFile(rc, path, 1);
  if (chdir(cwd) != 0 || result != 0) __builtin_trap();
}

// Gives out every cell of every row and sets it back: the cell must not change.
void cellsRoundTrip(const KVTString& file) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  loadFromScratchTree(group);
  group.readStatementText(file, 1);
  KVTLinkCursor t(group.getTables());
  for (t.setToFirst(); t.isValid(); t.setToNext()) {
    auto* table = static_cast<TableDescriptor*>(t.element());
    KVTString tableName = table->getTableName();
    for (int row = 1; row <= table->getRowCount(); ++row) {
      KVTString rowText(row);
      KVTLinkCursor c(table->getTableColumnSet());
      for (c.setToFirst(); c.isValid(); c.setToNext()) {
        KVTString column = static_cast<ColumnResource*>(c.element())->getName();
        const KVTString value = group.getSystemColumnValue(tableName, rowText, column);
        if (group.setSystemColumnValue(tableName, rowText, column, value) == 1 &&
            group.getSystemColumnValue(tableName, rowText, column) != value) {
          __builtin_trap();
        }
      }
    }
  }
}

// Changes a value and removes the first printer row: the rewritten file must read back
// with the changed value, the value nobody changed, and as itself when written again.
void changeRoundTrip(const KVTString& file) {
  KVTString domain("tcpip-dns-default-domain"), locale("unit-initial-locale"),
      table("print-lpr-servers"), one("1"), changed("changed.example");
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  loadFromScratchTree(group);
  group.readStatementText(file, 1);
  const KVTString untouched = group.getSystemResourceValue(locale);
  group.removeTableRow(table, one);
  if (group.setSystemResourceValue(domain, changed) != 1) __builtin_trap();
  KVTString systemText, scopeText;
  group.composeFileTexts(systemText, scopeText);

  TerminalPreferenceGroup again(nullptr, nullptr, nullptr);
  loadFromScratchTree(again);
  again.readStatementText(systemText, 1);
  if (again.getSystemResourceValue(domain) != "changed.example" ||
      again.getSystemResourceValue(locale) != untouched) {
    __builtin_trap();
  }
  KVTString systemAgain, scopeAgain;
  again.composeFileTexts(systemAgain, scopeAgain);
  if (bytes(systemAgain) != bytes(systemText)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  catalogue();
  // Elements register newest first: those made from here on are this input's.
  KVTNoKeyElement* const older = KVTNoKeyElement::allElements;
  const KVTString file(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  for (int isSystem : {1, 0}) {
    const std::string once = rewrite(file, isSystem);
    if (rewrite(text(once), isSystem) != once) __builtin_trap();
  }
  cellsRoundTrip(file);
  changeRoundTrip(file);
  // The models leave their elements registered, as the programs do until they end; the
  // catalogue read once stays.
  while (KVTNoKeyElement::allElements != older) delete KVTNoKeyElement::allElements;
  return 0;
}
