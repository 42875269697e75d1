// The elements of the terminal hardware-preference model (TerminalPreferenceGroup):
//
//  - ConfigdResource: one catalogued preference, one row of a table (named after the
//    table, "-" and the row number) or the value of a whole table (named like the
//    table). It keeps the value of the system file in the system slot and the value of
//    the scope file (terminal, user or group file) in the user slot, with the text that
//    precedes its statement in each file, and whether it is enabled (a disabled row is
//    written as a "#set" statement).
//  - ColumnResource: one column of a table, with its 1-based position; its type decides
//    how the column's cells are quoted and initialised.
//  - TableDescriptor: one catalogued table: its header (a ConfigdResource carrying the
//    name, effective time and type every row of the table shares), its columns in
//    catalogue order and the number of its rows met while reading files.
//
// All three are heap list elements: the lists that hold them never delete them, and a
// TableDescriptor does not delete its header or columns either. Every element stays
// registered until KVTNoKeyElement::cleanUp at the end of the program.
#pragma once

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "foundation/preference_resource.h"

class ConfigdResource : public Resource {
 public:
  ConfigdResource(const KVTString& name, const KVTString& controlValue,
                  const KVTString& effectiveTime, const KVTString& type, int enabled);
  ~ConfigdResource() override;

  int isEnabled() const { return enabled; }
  void setEnabled(int value) { enabled = value; }

  // What the catalogue advises for the value: the words of its "CHOICES" line
  // (blank-separated, empty when none) and the second words of its "MIN" and "MAX"
  // lines. The model itself never checks values against them; the pages show them
  // and check the type.
  const KVTString& getChoices() const { return choices; }
  const KVTString& getMinimum() const { return minimum; }
  const KVTString& getMaximum() const { return maximum; }
  void setAdvice(const KVTString& choiceWords, const KVTString& min, const KVTString& max) {
    choices = choiceWords;
    minimum = min;
    maximum = max;
  }

 private:
  int enabled;  // 1 enabled, 0 disabled
  KVTString choices;
  KVTString minimum;
  KVTString maximum;
};

class ColumnResource : public Resource {
 public:
  ColumnResource(const KVTString& name, const KVTString& controlValue,
                 const KVTString& effectiveTime, const KVTString& type, int position);
  ~ColumnResource() override;

  int getPosition() const { return position; }

 private:
  int position;  // 1-based, in catalogue order
};

class TableDescriptor : public KVTElement {
 public:
  // Creates the header from the same five arguments; no columns, no rows.
  TableDescriptor(const KVTString& name, const KVTString& controlValue,
                  const KVTString& effectiveTime, const KVTString& type, int enabled);
  ~TableDescriptor() override;

  int keyMatched(const KVTString& key) const override;
  const KVTString& getKey() const override { return header->getName(); }

  const KVTString& getTableName() const { return header->getName(); }
  ConfigdResource* getTableHeader() const { return header; }
  // The column of that name with rc 0; null with rc -1 when there is none.
  ColumnResource* getTableColumn(const KVTString& column, int& rc) const;
  const KVTElementList& getTableColumnSet() const { return columns; }
  void addColumn(ColumnResource* column);

  int getRowCount() const { return rowCount; }
  // Counts one more row read from a file; gives the new count.
  int countRow() { return ++rowCount; }

 private:
  ConfigdResource* header;
  KVTElementList columns;
  int rowCount = 0;
};
