// TerminalPreferenceGroup: preference values, table cells and table rows, at the
// system scope and at the scope of the model's own file.
//
// A row is the element named after its table, "-" and the row text; its value is its
// cells in column order, separated by white space. A cell is a word, or a quoted text
// from a double quote to the next double quote that is not escaped by a backslash; the
// cell "nil" is not set. STRING values and cells are held quoted and given out plain.
#include "foundation/kvt_element.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_internal.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Finds the cell at a 1-based column position in a row's cells: its 1-based start and
// its length. A quoted cell ends at the first double quote that an even number of
// backslashes precedes; one without such a quote runs to the end of the text. False
// when the row has fewer cells.
bool findCell(const KVTString& cells, int position, char quote, char backslash, unsigned& start,
              unsigned& length) {
  const unsigned n = cells.length();
  unsigned i = 1;
  for (int count = 1;; ++count) {
    while (i <= n && isBlank(cells[i])) ++i;
    if (i > n) return false;
    unsigned end = i;  // last byte of the cell
    if (cells[i] == quote) {
      unsigned j = i + 1;
      while (j <= n && cells[j] != quote) j += cells[j] == backslash ? 2 : 1;
      end = j <= n ? j : n;
    } else {
      while (end < n && !isBlank(cells[end + 1])) ++end;
    }
    if (count == position) {
      start = i;
      length = end + 1 - i;
      return true;
    }
    i = end + 1;
  }
}

bool isDigits(const KVTString& text) {
  if (text.length() == 0) return false;
  for (unsigned i = 1; i <= text.length(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Compares two digit strings as numbers of any length: <0, 0 or >0.
int compareNumbers(const KVTString& a, const KVTString& b) {
  unsigned ia = 1;
  unsigned ib = 1;
  while (ia < a.length() && a[ia] == '0') ++ia;
  while (ib < b.length() && b[ib] == '0') ++ib;
  const unsigned la = a.length() + 1 - ia;
  const unsigned lb = b.length() + 1 - ib;
  if (la != lb) return la < lb ? -1 : 1;
  for (unsigned k = 0; k < la; ++k) {
    if (a[ia + k] != b[ib + k]) return a[ia + k] < b[ib + k] ? -1 : 1;
  }
  return 0;
}

// A cell of a column that is not STRING is stored bare: white space or a double quote
// in it would split or swallow the row's other cells.
bool fitsBareCell(const KVTString& value, char quote) {
  for (unsigned i = 1; i <= value.length(); ++i) {
    if (isBlank(value[i]) || value[i] == quote) return false;
  }
  return true;
}

}  // namespace

KVTString TerminalPreferenceGroup::getResourceValue(const KVTString& name, int isSystem) const {
  const ConfigdResource* element = findResource(name);
  if (element == nullptr) return KVTString();
  KVTString value = isSystem ? element->getSystemValue() : element->getUserValue();
  stripQuotes(element, value);
  return value;
}

KVTString TerminalPreferenceGroup::getSystemResourceValue(KVTString& name) const {
  return getResourceValue(name, 1);
}

KVTString TerminalPreferenceGroup::getTerminalResourceValue(KVTString& name) const {
  return getResourceValue(name, 0);
}

int TerminalPreferenceGroup::setResourceValue(KVTString& name, KVTString& value, int isSystem) {
  if ((isSystem ? systemFile : terminalFile).length() == 0) return 0;
  if (tpg::holdsLineBreak(value)) return 0;
  ConfigdResource* element = findResource(name);
  if (element == nullptr) return 0;
  addQuotes(element, value);
  if (isSystem) {
    element->setSystemValue(value);
  } else {
    element->setUserValue(value);
  }
  return 1;
}

int TerminalPreferenceGroup::setSystemResourceValue(KVTString& name, KVTString& value) {
  return setResourceValue(name, value, 1);
}

int TerminalPreferenceGroup::setTerminalResourceValue(KVTString& name, KVTString& value) {
  return setResourceValue(name, value, 0);
}

KVTString TerminalPreferenceGroup::getColumnValue(KVTString& table, KVTString& row,
                                                  KVTString& column, int isSystem) const {
  const TableDescriptor* descriptor = findTable(table);
  if (descriptor == nullptr) return KVTString();
  const ConfigdResource* element = findResource(table + rowSeparator + row);
  if (element == nullptr) return KVTString();
  int rc = 0;
  const ColumnResource* col = descriptor->getTableColumn(column, rc);
  if (col == nullptr) return KVTString();
  const KVTString& cells = isSystem ? element->getSystemValue() : element->getUserValue();
  unsigned start = 0;
  unsigned length = 0;
  if (!findCell(cells, col->getPosition(), quoteChar[1], backslashChar[1], start, length)) {
    return KVTString();
  }
  KVTString cell = cells.subString(start, length);
  if (cell == nilValue) return KVTString();
  stripQuotes(col, cell);
  return cell;
}

KVTString TerminalPreferenceGroup::getSystemColumnValue(KVTString& table, KVTString& row,
                                                        KVTString& column) const {
  return getColumnValue(table, row, column, 1);
}

KVTString TerminalPreferenceGroup::getTerminalColumnValue(KVTString& table, KVTString& row,
                                                          KVTString& column) const {
  return getColumnValue(table, row, column, 0);
}

int TerminalPreferenceGroup::setColumnValue(KVTString& table, KVTString& row, KVTString& column,
                                            KVTString value, int isSystem) {
  if ((isSystem ? systemFile : terminalFile).length() == 0) return 0;
  if (tpg::holdsLineBreak(value)) return 0;
  const TableDescriptor* descriptor = findTable(table);
  if (descriptor == nullptr) return 0;
  ConfigdResource* element = findResource(table + rowSeparator + row);
  if (element == nullptr) return 0;
  int rc = 0;
  const ColumnResource* col = descriptor->getTableColumn(column, rc);
  if (col == nullptr) return 0;
  KVTString cells = isSystem ? element->getSystemValue() : element->getUserValue();
  unsigned start = 0;
  unsigned length = 0;
  if (!findCell(cells, col->getPosition(), quoteChar[1], backslashChar[1], start, length)) {
    return 0;
  }
  if (value.length() == 0) {
    value = nilValue;
  } else if (col->getType() == stringType) {
    addQuotes(col, value);
  } else if (!fitsBareCell(value, quoteChar[1])) {
    return 0;
  }
  cells.remove(start, length);
  // A cell written against the next one (a quoted cell may end without a blank after
  // it) gets a blank of its own, or the two would read as one.
  if (start <= cells.length() && !isBlank(cells[start])) value += blank;
  cells.insert(value, start - 1);
  if (isSystem) {
    element->setSystemValue(cells);
  } else {
    element->setUserValue(cells);
  }
  return 1;
}

int TerminalPreferenceGroup::setSystemColumnValue(KVTString& table, KVTString& row,
                                                  KVTString& column, KVTString value) {
  return setColumnValue(table, row, column, value, 1);
}

int TerminalPreferenceGroup::setTerminalColumnValue(KVTString& table, KVTString& row,
                                                    KVTString& column, KVTString value) {
  return setColumnValue(table, row, column, value, 0);
}

int TerminalPreferenceGroup::isTableRowEnabled(KVTString& table, KVTString& row) const {
  const ConfigdResource* element = findResource(table + rowSeparator + row);
  return element != nullptr ? element->isEnabled() : 0;
}

int TerminalPreferenceGroup::rowExists(KVTString& table, KVTString& row) const {
  return findResource(table + rowSeparator + row) != nullptr ? 1 : 0;
}

void TerminalPreferenceGroup::addTableRow(KVTString& table, KVTString& row) {
  KVT_TRACE_FUNCTION(tpg::functionId(30));
  TableDescriptor* descriptor = findTable(table);
  if (descriptor == nullptr) return;
  const KVTString key = table + rowSeparator + row;
  if (findResource(key) != nullptr || tpg::holdsLineBreak(row)) return;

  const KVTElementList& columns = descriptor->getTableColumnSet();
  KVTString cells;
  for (int i = 0; i < columns.numberOfElements(); ++i) {
    if (i > 0) cells += blank;
    cells += nilValue;
  }
  ConfigdResource* header = descriptor->getTableHeader();
  auto* element =
      new ConfigdResource(key, KVTString(), header->getEffectiveTime(), header->getType(), 1);
  const int isSystem = systemFile.length() > 0 ? 1 : 0;
  if (isSystem) {
    element->setSystemValue(cells);
  } else {
    element->setUserValue(cells);
  }

  // Rows stand in the order of their numbers, compared as numbers (row 10 after row 9).
  // A row text that is no number goes before the first row of the same length that
  // sorts after it.
  const KVTString prefix = table + rowSeparator;
  const bool numeric = isDigits(row);
  KVTElementCursor cursor(resources);
  bool placed = false;
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const KVTString& name = cursor.element()->getKey();
    if (name.length() <= prefix.length() || name.subString(1, prefix.length()) != prefix) {
      continue;
    }
    const KVTString other = name.subString(prefix.length() + 1, name.length() - prefix.length());
    const bool after = numeric ? isDigits(other) && compareNumbers(other, row) > 0
                               : name.length() == key.length() && key < name;
    if (after) {
      resources.insertBefore(element, cursor);
      resourceIndexBuilt = false;
      placed = true;
      break;
    }
  }
  if (!placed) addResource(element);

  KVTElementCursor columnCursor(columns);
  for (columnCursor.setToFirst(); columnCursor.isValid(); columnCursor.setToNext()) {
    auto* col = static_cast<ColumnResource*>(columnCursor.element());
    KVTString name = col->getName();
    KVTString value;
    if (col->getType() == boolType) {
      value = falseValue;
    } else if (col->getType() != stringType) {
      value = KVTString("0");
    }
    setColumnValue(table, row, name, value, isSystem);
  }
}

void TerminalPreferenceGroup::removeTableRow(KVTString& table, KVTString& row) {
  if (findTable(table) == nullptr) return;
  // The element stays registered and is freed at the end of the program.
  resources.removeElementWithKey(table + rowSeparator + row);
  resourceIndexBuilt = false;
}

void TerminalPreferenceGroup::disableTableRow(KVTString& table, KVTString& row) {
  if (findTable(table) == nullptr) return;
  if (ConfigdResource* element = findResource(table + rowSeparator + row)) {
    element->setEnabled(0);
  }
}

void TerminalPreferenceGroup::enableTableRow(KVTString& table, KVTString& row) {
  if (findTable(table) == nullptr) return;
  if (ConfigdResource* element = findResource(table + rowSeparator + row)) {
    element->setEnabled(1);
  }
}

void TerminalPreferenceGroup::initializeTable(KVTString& table, KVTString& rowText) {
  KVT_TRACE_FUNCTION(tpg::functionId(31));
  TableDescriptor* descriptor = findTable(table);
  if (descriptor == nullptr || tpg::holdsLineBreak(rowText)) return;
  const KVTString value = valueOpen + valueOpen + rowText + valueClose + valueClose;
  const int isSystem = systemFile.length() > 0 ? 1 : 0;
  ConfigdResource* element = findResource(table);
  if (element == nullptr) {
    ConfigdResource* header = descriptor->getTableHeader();
    element =
        new ConfigdResource(table, KVTString(), header->getEffectiveTime(), header->getType(), 1);
    resources.prepend(element);
    resourceIndexBuilt = false;
  }
  if (isSystem) {
    element->setSystemValue(value);
    element->setSystemPrecedingText(KVTString());
  } else {
    element->setUserValue(value);
    element->setUserPrecedingText(KVTString());
  }
}
