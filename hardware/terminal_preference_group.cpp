// TerminalPreferenceGroup: construction, the syntax tokens, dropping the files, and the
// simple accessors.
#include "hardware/terminal_preference_group.h"

#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "hardware/configd_resource.h"
#include "hardware/tpg_internal.h"

TerminalPreferenceGroup::TerminalPreferenceGroup(Converter* jobConverter,
                                                 Converter* fileInConverter,
                                                 Converter* fileOutConverter)
    : jobConverter(jobConverter),
      fileInConverter(fileInConverter),
      fileOutConverter(fileOutConverter),
      tokenList(" \n set = nil \" \\ [ # { } - ] false #version") {
  KVT_TRACE_FUNCTION(tpg::functionId(1));
  configdFile = convertLiteral(tpg::kConfigsFolder) + convertLiteral(tpg::kCatalogueName);
  kvtConvertInPlace(jobConverter, tokenList);
  blank = tokenList.subString(1, 1);
  newline = tokenList.subString(2, 1);
  setKeyword = tokenList.word(1);
  equalsSign = tokenList.word(2);
  nilValue = tokenList.word(3);
  quoteChar = tokenList.word(4);
  backslashChar = tokenList.word(5);
  rowOpen = tokenList.word(6);
  commentMark = tokenList.word(7);
  disabledSetKeyword = tokenList.word(7) + tokenList.word(1);
  valueOpen = tokenList.word(8);
  valueClose = tokenList.word(9);
  rowSeparator = tokenList.word(10);
  rowClose = tokenList.word(11);
  falseValue = tokenList.word(12);
  versionKeyword = tokenList.word(13);
  escapeChars = quoteChar + backslashChar;

  stringType = convertLiteral("STRING");
  boolType = convertLiteral("BOOL");
  promFileName = convertLiteral("boot-prom-update-file");
  tokenRingFileName = convertLiteral("boot-token-ring-update-file");
}

TerminalPreferenceGroup::~TerminalPreferenceGroup() {
  KVT_TRACE_FUNCTION(tpg::functionId(2));
  closeAbort();
}

KVTString TerminalPreferenceGroup::convertLiteral(const char* literal) const {
  KVTString text(literal);
  kvtConvertInPlace(jobConverter, text);
  return text;
}

KvtFile* TerminalPreferenceGroup::makeFile(const KVTString& path) const {
  // Paths are held in the job code page already: the file object converts nothing.
  KvtFile* file = KVTFactory::createTermPrefFile(path, nullptr);
  if (file != nullptr) file->setConverters(fileInConverter, fileOutConverter);
  return file;
}

void TerminalPreferenceGroup::dropFile(KvtFile*& file) {
  if (file == nullptr) return;
  int rc = 0;
  file->closeFileAbort(rc);
  KVTFactory::deleteKvtFile(file);
}

void TerminalPreferenceGroup::closeAbort() {
  KVT_TRACE_FUNCTION(tpg::functionId(3));
  // Every write went into the file layer's work files, which are thrown away here: the
  // stored files stay as they were, and a file created but not committed never exists.
  // A companion made with its file goes first: the file's new folder, if any, goes
  // with the file only once it is empty.
  dropFile(companionFileHandle);
  dropFile(systemFileHandle);
  dropFile(terminalFileHandle);
  dropFile(stubFileHandle);
  dropFile(trmFileHandle);
  settingsLock.release();
}

namespace {

// A name as Resource::keyMatched compares it: up to its first NUL byte.
std::string_view keyOf(const KVTString& name) {
  const char* text = static_cast<const char*>(name);
  return std::string_view(text, std::strlen(text));
}

}  // namespace

ConfigdResource* TerminalPreferenceGroup::findResource(const KVTString& name) const {
  if (!resourceIndexBuilt) {
    // The list holds only ConfigdResources; the first of a name is the one found.
    resourceIndex.clear();
    KVTLinkCursor c(resources);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* element = static_cast<ConfigdResource*>(c.element());
      resourceIndex.emplace(keyOf(element->getName()), element);
    }
    resourceIndexBuilt = true;
  }
  const auto found = resourceIndex.find(keyOf(name));
  return found == resourceIndex.end() ? nullptr : found->second;
}

void TerminalPreferenceGroup::addResource(ConfigdResource* element) {
  resources.add(element);
  if (resourceIndexBuilt) resourceIndex.emplace(keyOf(element->getName()), element);
}

TableDescriptor* TerminalPreferenceGroup::findTable(const KVTString& name) const {
  return static_cast<TableDescriptor*>(tables.elementWithKey(name));
}

TableDescriptor* TerminalPreferenceGroup::tableOfRow(const KVTString& name) const {
  const unsigned dash = name.lastIndexOf(rowSeparator);
  return dash > 1 ? findTable(name.subString(1, dash - 1)) : nullptr;
}

KVTString TerminalPreferenceGroup::getConfigdFile() const { return configdFile; }
KVTString TerminalPreferenceGroup::getSystemErrorFile() const { return systemErrorFile; }
KVTString TerminalPreferenceGroup::getTerminalErrorFile() const { return terminalErrorFile; }
KVTString TerminalPreferenceGroup::getVersion() const { return version; }
void TerminalPreferenceGroup::setVersion(KVTString& newVersion) { version = newVersion; }
