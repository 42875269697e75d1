// TerminalPreferenceGroup: reading the statement files, and the quoting of STRING
// values.
//
// A file is a sequence of lines, each judged by its first word:
//   set NAME=VALUE          a preference (or, named like a table, a whole-table value)
//   set TABLE[-1]={CELLS}   a row of a table; rows are numbered in the order read
//   #set TABLE[-1]={CELLS}  a disabled row
//   #version V              the files' version (a rewrite states the current one)
// Every line other than a statement (comments, and lines holding a NUL byte, included;
// empty lines aside) is also kept as text preceding the next statement. Statements
// naming something the catalogue lacks set nothing. Whatever it holds, each line is
// kept as read, for the rewrite (composeFileTexts).
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_internal.h"

namespace {

// Removes white space and the braces around a row's cells: every leading opening and
// trailing closing brace, with the white space between them, so that a row written
// back inside one pair of braces reads back as the same cells.
void stripBraces(KVTString& value, char open, char close) {
  value.strip();
  while (value.length() > 0 && (value[1] == open || value[value.length()] == close)) {
    if (value[1] == open) value.remove(1, 1);
    if (value.length() > 0 && value[value.length()] == close) value.remove(value.length(), 1);
    value.strip();
  }
}

// The part of line after the first occurrence of keyword, split at the first "=".
void splitStatement(const KVTString& line, const KVTString& keyword, const KVTString& equals,
                    KVTString& name, KVTString& value) {
  const unsigned at = line.indexOf(keyword);
  const unsigned restStart = at + keyword.length();
  const KVTString rest = line.subString(restStart, line.length() + 1 - restStart);
  const unsigned eq = rest.indexOf(equals);
  if (eq == 0) {
    name = rest;
    value = KVTString();
  } else {
    name = rest.subString(1, eq - 1);
    value = rest.subString(eq + equals.length(), rest.length() + 1 - eq - equals.length());
  }
  name.strip();
  value.strip();
}

void setSlot(ConfigdResource* element, const KVTString& value, KVTString& running, int isSystem) {
  // A second statement for one preference keeps the comments of the first one too.
  if (isSystem) {
    element->setSystemValue(value);
    element->setSystemPrecedingText(element->getSystemPrecedingText() + running);
  } else {
    element->setUserValue(value);
    element->setUserPrecedingText(element->getUserPrecedingText() + running);
  }
  running = KVTString();
}

}  // namespace

KVTString TerminalPreferenceGroup::linesSetting(const std::vector<KVTString>& names,
                                                int isSystem) const {
  auto named = [&](const KVTString& name) {
    for (const KVTString& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  KVTString text;
  for (const StoredLine& line : isSystem ? systemLines : terminalLines) {
    if (line.element == nullptr) continue;
    const KVTString& name = line.element->getName();
    const TableDescriptor* table = tableOfRow(name);
    if (named(name) || (table != nullptr && named(table->getTableName()))) text += line.bytes;
  }
  return text;
}

void TerminalPreferenceGroup::readStatementText(const KVTString& text, int isSystem) {
  KVT_TRACE_FUNCTION(tpg::functionId(20));
  const char open = valueOpen[1];
  const char close = valueClose[1];
  KVTString running;
  std::vector<StoredLine>& lines = isSystem ? systemLines : terminalLines;
  // The line just read becomes the element's statement line.
  auto take = [&](ConfigdResource* element, const KVTString& value) {
    setSlot(element, value, running, isSystem);
    StoredLine& stored = lines.back();
    stored.element = element;
    stored.value = isSystem ? element->getSystemValue() : element->getUserValue();
    stored.enabled = element->isEnabled();
  };
  unsigned pos = 1;
  while (pos <= text.length()) {
    const unsigned end = tpg::nextLineFeed(text, pos);
    const unsigned stop = end == 0 ? text.length() + 1 : end;
    const KVTString line = text.subString(pos, stop - pos);
    lines.emplace_back();
    lines.back().bytes = text.subString(pos, (end == 0 ? stop : end + 1) - pos);
    pos = stop + 1;
    if (line.length() == 0) continue;

    // A line holding a NUL byte is no statement (names and values are compared up to
    // a NUL): it is kept as it is, like a comment.
    const KVTString first = tpg::holdsNul(line) ? KVTString() : line.word(1);
    KVTString name;
    KVTString value;
    if (first == setKeyword) {
      splitStatement(line, setKeyword, equalsSign, name, value);
      KVTString tableName = name;
      if (const unsigned bracket = name.indexOf(rowOpen)) {
        tableName = name.subString(1, bracket - 1);
        tableName.strip();
        TableDescriptor* table = findTable(tableName);
        if (table == nullptr) {
          tpg::traceText(tpg::functionId(20), isSystem ? 1 : 2,
                         isSystem ? "UNKNOWNSYSPREF" : "UNKNOWNTRMPREF", name);
          continue;
        }
        name = tableName + rowSeparator + KVTString(table->countRow());
        stripBraces(value, open, close);
      }
      if (ConfigdResource* element = findResource(name)) {
        // A plain statement may name a row read before by its key ("set TABLE-2=..."):
        // the value is written back inside braces, as a row, so it loses its braces
        // here as a row statement's value does; else "}" would come back as nothing.
        if (tableOfRow(name) != nullptr) stripBraces(value, open, close);
        take(element, value);
      } else if (TableDescriptor* table = findTable(tableName)) {
        ConfigdResource* header = table->getTableHeader();
        auto* element = new ConfigdResource(name, KVTString(), header->getEffectiveTime(),
                                            header->getType(), 1);
        take(element, value);
        addResource(element);
      } else {
        tpg::traceText(tpg::functionId(20), isSystem ? 1 : 2,
                       isSystem ? "UNKNOWNSYSPREF" : "UNKNOWNTRMPREF", name + "=" + value);
      }
      continue;
    }
    if (first == disabledSetKeyword) {
      splitStatement(line, disabledSetKeyword, equalsSign, name, value);
      if (const unsigned bracket = name.indexOf(rowOpen)) {
        name = name.subString(1, bracket - 1);
        name.strip();
      }
      if (TableDescriptor* table = findTable(name)) {
        stripBraces(value, open, close);
        ConfigdResource* header = table->getTableHeader();
        auto* element =
            new ConfigdResource(name + rowSeparator + KVTString(table->countRow()), KVTString(),
                                header->getEffectiveTime(), header->getType(), 0);
        take(element, value);
        addResource(element);
        continue;
      }
      // A "#set" of a plain preference is a comment like any other.
    } else if (first == versionKeyword) {
      version = line.word(2);
      lines.back().version = true;
      continue;
    }
    running += line;
    running += newline;
  }
}

int TerminalPreferenceGroup::readOpenFile(KvtFile* file, int isSystem, int& rc) {
  if (file == nullptr) {
    rc = kFileErrBadHandle;
    return 0;
  }
  KVTString text;
  int bytesRead = 0;
  if (!file->readAllFile(text, bytesRead, rc)) return 0;
  readStatementText(text, isSystem);
  return 1;
}

int TerminalPreferenceGroup::loadResources(int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(21));
  if (int result = createResources(rc)) return result;
  if (systemFile.length() > 0 && !readOpenFile(systemFileHandle, 1, rc)) {
    tpg::traceFailure(tpg::functionId(21), 1, "READSYSFAIL", rc, systemFile);
    closeAbort();
    return 21;
  }
  // A scope file not made yet reads as the text it will start with.
  if (terminalFile.length() > 0 && newScopeText.length() > 0) {
    readStatementText(newScopeText, 0);
  } else if (terminalFile.length() > 0 && !readOpenFile(terminalFileHandle, 0, rc)) {
    tpg::traceFailure(tpg::functionId(21), 2, "READTERMFAIL", rc, terminalFile);
    closeAbort();
    return 31;
  }
  return 0;
}

int TerminalPreferenceGroup::readPreferenceFile(int& rc, KVTString& path, int isSystem) {
  KVT_TRACE_FUNCTION(tpg::functionId(22));
  KvtFile* file = makeFile(path);
  KvtFile*& handle = isSystem ? systemFileHandle : terminalFileHandle;
  dropFile(handle);
  if (isSystem) {
    systemFile = path;
    systemErrorFile = path;
  } else {
    terminalFile = path;
    terminalErrorFile = path;
  }
  if (file == nullptr) {
    rc = kFileErrOther;
    return 20;
  }
  handle = file;
  if (!file->fileExist(rc) && rc == 0) {
    // A missing file reads as the catalogue with empty values; its path is kept for
    // the write that follows.
    int result = createResources(rc);
    if (result != 0) tpg::traceFailure(tpg::functionId(22), 1, "CONFIGDFAIL", rc, path);
    return result;
  }
  if (!file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
    tpg::traceFailure(tpg::functionId(22), 2, "OPENFAIL", rc, path);
    dropFile(handle);
    return 20;
  }
  if (int result = loadResources(rc)) {
    tpg::traceFailure(tpg::functionId(22), 3, "READFAIL", rc, path);
    return result;
  }
  if (!file->closeFile(rc)) {
    tpg::traceFailure(tpg::functionId(22), 4, "CLOSEFAIL", rc, path);
    dropFile(handle);
    return 23;
  }
  return 0;
}

int TerminalPreferenceGroup::isNilBootFile(const Resource* resource, const KVTString& value) const {
  return value == nilValue &&
         (resource->getName() == promFileName || resource->getName() == tokenRingFileName);
}

void TerminalPreferenceGroup::addQuotes(const Resource* resource, KVTString& value) const {
  if (resource->getType() != stringType || value.length() == 0 || isNilBootFile(resource, value)) {
    return;
  }
  KVTString quoted = quoteChar;
  for (unsigned i = 1; i <= value.length(); ++i) {
    if (value[i] == quoteChar[1] || value[i] == backslashChar[1]) quoted += backslashChar;
    quoted += value[i];
  }
  quoted += quoteChar;
  value = quoted;
}

void TerminalPreferenceGroup::stripQuotes(const Resource* resource, KVTString& value) const {
  if (resource->getType() != stringType || value.length() == 0 || isNilBootFile(resource, value)) {
    return;
  }
  // Only a value that really is quoted loses its quotes: one written by hand without
  // them stays as it is, however often it is read and written again. The closing quote
  // is real when an even number of backslashes stands before it.
  const char quote = quoteChar[1];
  const char backslash = backslashChar[1];
  const unsigned n = value.length();
  if (n < 2 || value[1] != quote || value[n] != quote) return;
  unsigned backslashes = 0;
  for (unsigned i = n - 1; i > 1 && value[i] == backslash; --i) ++backslashes;
  if (backslashes % 2 != 0) return;
  KVTString plain;
  for (unsigned i = 2; i < n; ++i) {
    if (value[i] == backslash && i + 1 < n) ++i;
    plain += value[i];
  }
  value = plain;
}
