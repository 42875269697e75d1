// A file of the trees as a conversion step reaches it: its folder opened without
// following a link (tree_access), and the path the file layer is given for it.
//
// A source is held open as well and handed over as that open file, so the file the
// step reads is the one that was checked. A destination is never handed over by its
// name: the file layer follows links and takes the mode, owner and list of what it
// replaces, and a user may put anything at a name in their own folder at any moment.
// The file layer writes it instead into the run's own work folder (openWorkFolder),
// which only root can enter, and commit() carries the result into the held folder
// through a PendingFile made on the held folder's descriptor, in one rename, keeping the
// mode and list of the plain file it replaces (a new file: those of its scope), or with
// the list a step asks for (newFileList). Either is on the pending file before the
// rename: the file is never reachable under its name with a wider list.
//
// A link where the file or a folder on its way was expected, a FIFO, device or socket,
// a file that cannot be opened, and a destination file of more than one link are
// reported (refused) and the HeldFile is not valid; so is a file that is simply not
// there (not reported).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/kvt_string.h"
#include "migration/kvtmigr.h"
#include "ntshim/door/tree_access.h"

// The file layer's list of a new file (ntshim::setSystemAccessList), which some of a
// step's files get whatever they replace.
struct NewFileList {
  std::string owner;
  int ownerKind = 0;
  unsigned ownerAccess = 4, otherAccess = 0;
};

struct HeldFile {
  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&&) = delete;
  ~HeldFile();

  tree_access::Fd folder;
  tree_access::Fd file;  // a source's open file
  std::string name;
  std::string path;     // the path the run names it by
  tree_access::LentPath lent;  // the file (a source) or work file (a destination), lent
  KVTString layerPath;  // lent's path for the file layer; empty when not valid
  std::string workName;  // a destination's name in the work folder
  bool refused = false;  // reported: the run ends as failed
  // A destination: the path of the source the step converts into it. A file converted
  // in place replaces itself; any other file already at the name is replaced only as
  // the record of what the runs wrote allows (migration_record).
  std::string convertsFrom;
  // A destination: the list a new file there gets (that of its scope).
  TreeAccess access;
  // A destination: the list it gets whatever it replaces, when set. A file already
  // holding what the step wrote gets it again, and is named (KVT7087) when that changed
  // its mode or list.
  std::optional<NewFileList> newFileList;

  bool valid() const { return layerPath.length() > 0; }
  // Removes the held name from its folder (a source that has been carried over); false
  // with errno set when it could not.
  [[nodiscard]] bool remove() const;
  // Puts what the file layer wrote for a destination in its place: 1 done (also when
  // the file there holds it already, or is kept and named); 0 with rc the file layer's
  // error number (0 when a refusal was reported instead).
  [[nodiscard]] int commit(int& rc);
};

// A plain file to read.
HeldFile holdSource(const KVTString& path);
// A file to write; missing folders on its way are made with access's list.
HeldFile holdDestination(const KVTString& path, const TreeAccess& access);

// Reads what is left of an open file; false (errno set) when a read fails.
[[nodiscard]] bool readAll(int fd, std::string& bytes);

// Writes bytes as the new content of the entry name of an open folder, in one rename,
// with the mode, owner and list of the open file model (the plain file it replaces, or
// one that has those of a new file), then what finish gives the pending file (its
// final list; 0 or an errno value), all before the rename. 0 or an errno value.
[[nodiscard]] int replaceEntry(int folder, const std::string& name, int model, std::string_view bytes,
                               const std::function<int(int fd)>& finish = {});

// Makes the run's work folder for the file layer's writes, `path` (gone first if a
// killed run left it), for root alone; false when it cannot. closeWorkFolder removes it:
// false (errno set) when it is still there.
[[nodiscard]] bool openWorkFolder(const std::string& path);
[[nodiscard]] bool closeWorkFolder();
