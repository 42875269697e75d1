// A file of the trees as a conversion step reaches it: its folder opened without
// following a link (tree_access), and the path the file layer is given for it.
//
// A source is held open as well and handed over as that open file, so the file the
// step reads is the one that was checked; a destination is handed over as a name in
// the held folder, where the file layer writes its work file and renames it into
// place. A link where the file or a folder on its way was expected is reported and
// the HeldFile is not valid; so is a file that is simply not there (not reported).
#pragma once

#include <string>

#include "foundation/kvt_string.h"
#include "migration/kvtmigr.h"
#include "migration/tree_access.h"

struct HeldFile {
  tree_access::Fd folder;
  tree_access::Fd file;  // a source's open file
  std::string name;
  KVTString layerPath;  // empty when not valid
  bool refused = false;  // a link or a name that is none stood in the way (reported)

  bool valid() const { return layerPath.length() > 0; }
  // Removes the held name from its folder (a source that has been carried over).
  bool remove() const;
  // Gives the file now at the held name a new file's list of its scope.
  int giveNewFileList(const KVTString& owner, int ownerKind, unsigned ownerAccess,
                      unsigned otherAccess) const;
};

// A plain file to read.
HeldFile holdSource(const KVTString& path);
// A file to write; missing folders on its way are made with access's list.
HeldFile holdDestination(const KVTString& path, const TreeAccess& access);
