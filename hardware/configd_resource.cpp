/*
 * Builds the elements of the hardware-preference model and finds the columns of a table. Rows,
 * table values and columns hand their shared text to Resource, while a table descriptor wraps a
 * header element and answers key matching through it. Columns are added first and then looked up
 * by name.
 */
#include "hardware/configd_resource.h"

ConfigdResource::ConfigdResource(const KVTString& name, const KVTString& controlValue,
                                 const KVTString& effectiveTime, const KVTString& type, int enabled)
    : Resource(name, controlValue, effectiveTime, type), enabled(enabled) {}

ConfigdResource::~ConfigdResource() = default;

ColumnResource::ColumnResource(const KVTString& name, const KVTString& controlValue,
                               const KVTString& effectiveTime, const KVTString& type, int position)
    : Resource(name, controlValue, effectiveTime, type), position(position) {}

ColumnResource::~ColumnResource() = default;

TableDescriptor::TableDescriptor(const KVTString& name, const KVTString& controlValue,
                                 const KVTString& effectiveTime, const KVTString& type, int enabled)
    : header(new ConfigdResource(name, controlValue, effectiveTime, type, enabled)) {}

TableDescriptor::~TableDescriptor() = default;

int TableDescriptor::keyMatched(const KVTString& key) const { return header->keyMatched(key); }

ColumnResource* TableDescriptor::getTableColumn(const KVTString& column, int& rc) const {
  // The downcast holds because addColumn is the only way into this private list and takes nothing
  // but a ColumnResource.
  auto* found = static_cast<ColumnResource*>(columns.elementWithKey(column));
  rc = found != nullptr ? 0 : -1;
  return found;
}

void TableDescriptor::addColumn(ColumnResource* column) { columns.add(column); }
