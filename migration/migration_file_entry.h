// MigrationFileEntry: one file that a migration step converts, copies or deletes.
//
// The list builders of MigrationPlan make entries and keep copies of them in the
// plan's lists; the conversion steps read them. An entry is a plain value: it owns its
// three strings. An empty destination path marks an old file that is not carried over
// (the preference step deletes it). The system-file flag picks the owner kind and the
// access words of the written file: 1 for the system's files (owner "KVTAdmin",
// readable by the users' group), 0 for a user's own.
#pragma once

#include <cstdint>

#include "foundation/kvt_string.h"
#include "migration/migration_trace.h"

class MigrationFileEntry {
 public:
  MigrationFileEntry() { KVT_TRACE_FUNCTION(traceId(0x00)); }
  MigrationFileEntry(const KVTString& sourcePath, const KVTString& destinationPath,
                     const KVTString& owner, const int* systemFile)
      : sourcePath_(sourcePath),
        destinationPath_(destinationPath),
        owner_(owner),
        systemFile_(systemFile != nullptr ? *systemFile : 0) {
    KVT_TRACE_FUNCTION(traceId(0x01));
    migrationTraceRecord(traceId(0x01), 3, {&sourcePath_, &destinationPath_, &owner_},
                         {systemFile_});
  }
  MigrationFileEntry(const MigrationFileEntry&) = default;
  MigrationFileEntry& operator=(const MigrationFileEntry&) = default;
  ~MigrationFileEntry() { KVT_TRACE_FUNCTION(traceId(0x02)); }

  KVTString& getSourcePath() {
    KVT_TRACE_FUNCTION(traceId(0x03));
    return sourcePath_;
  }
  KVTString& getDestinationPath() {
    KVT_TRACE_FUNCTION(traceId(0x04));
    return destinationPath_;
  }
  KVTString& getOwner() {
    KVT_TRACE_FUNCTION(traceId(0x05));
    return owner_;
  }
  int& isSystemFile() {
    KVT_TRACE_FUNCTION(traceId(0x06));
    return systemFile_;
  }

 private:
  static constexpr std::uint16_t traceId(std::uint16_t number) {
    return kvtFunctionId(kTraceUnitMigrationFileEntry, number);
  }

  KVTString sourcePath_;
  KVTString destinationPath_;
  KVTString owner_;
  int systemFile_ = 0;
};
