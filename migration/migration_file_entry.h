// MigrationFileEntry: one file that a migration step converts, copies or deletes.
//
// The list builders of MigrationPlan make entries and keep copies of them in the
// plan's lists; the conversion steps read them. An entry is a plain value: it owns its
// three strings. An empty destination path marks an old file that is not carried over
// (the preference step deletes it). The system-file flag picks the owner kind and the
// access words of the written file: 1 for the system's files (owner "KVTAdmin",
// readable by the users' group), 0 for a user's own.
#pragma once

#include "foundation/kvt_string.h"

class MigrationFileEntry {
 public:
  MigrationFileEntry() = default;
  MigrationFileEntry(const KVTString& sourcePath, const KVTString& destinationPath,
                     const KVTString& owner, const int* systemFile)
      : sourcePath_(sourcePath),
        destinationPath_(destinationPath),
        owner_(owner),
        systemFile_(systemFile != nullptr ? *systemFile : 0) {}

  KVTString& getSourcePath() { return sourcePath_; }
  KVTString& getDestinationPath() { return destinationPath_; }
  KVTString& getOwner() { return owner_; }
  int& isSystemFile() { return systemFile_; }

 private:
  KVTString sourcePath_;
  KVTString destinationPath_;
  KVTString owner_;
  int systemFile_ = 0;
};
