// DirInterfaceBase and DirInterface: directory listings below the install tree, with
// DirObject, one listed entry.
//
// A lister keeps a folder's name and an open listing of vor_kvt (vorFdopendir, of the
// folder the door opened). readDir appends one new DirObject per entry whose name
// matches a pattern of at most one "*" to the caller's KVTElementList: without a star
// the name must equal the pattern (an empty pattern takes every entry but "." and
// ".."); with a star the name must begin with the text
// before it and end with the text after it, byte for byte. The entries of one readDir
// come in order of their names (byte order), so pages show a stable order whatever
// the file system's own order. The DirObjects belong to the caller, like every list
// element. Destroying a lister closes its listing. Results are 1, or 0 with rc set.
#pragma once

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "platform/vor_dir.h"

class Converter;

class DirObject : public KVTElement {
 public:
  explicit DirObject(const KVTString& entryName);
  ~DirObject() override;
  // 1 when key equals the name byte for byte.
  int keyMatched(const KVTString& key) const override;
  const KVTString& getKey() const override;

  KVTString name;  // the entry's name as listed: no folder part, no conversion
};

class DirInterfaceBase {
 public:
  // The name is converted through pathConverter when one is given; the caller's
  // string does not change. Nothing is opened.
  DirInterfaceBase(KVTString& path, Converter* pathConverter);
  virtual ~DirInterfaceBase();
  DirInterfaceBase(const DirInterfaceBase&) = delete;
  DirInterfaceBase& operator=(const DirInterfaceBase&) = delete;

  [[nodiscard]] virtual int openDir(int& rc);
  // Always succeeds, also when nothing is open.
  virtual int closeDir(int& rc);
  // Appends the matching entries, then rewinds the listing so a further readDir walks
  // the folder again. A closed lister adds nothing and succeeds.
  [[nodiscard]] virtual int readDir(KVTElementList* list, int& rc, KVTString pattern);
  virtual KVTString getDirName() const;

  // The pattern rule of readDir, on its own.
  static bool nameMatches(const KVTString& name, const KVTString& pattern);

 protected:
  KVTString dirName;
  VorDir* dirHandle = nullptr;  // vor_kvt's listing; null when none is open
};

class DirInterface : public DirInterfaceBase {
 public:
  DirInterface(KVTString& path, Converter* pathConverter);
  ~DirInterface() override;
};
