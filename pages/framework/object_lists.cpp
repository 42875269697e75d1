/*
 * Sorts the names of one object kind into two sets, with and without a preference file, and
 * answers questions about them. setObjectLists picks the fill by object type; the user and group
 * fills collect the known names and hand them to splitByFolder, which compares them with one
 * folder listing and asks hasPrefFile about the matches. The terminal fill derives its names from
 * the files themselves. Queries and keepOnly work on the two sets as the last fill left them, so a
 * fill has to come first.
 */
#include "pages/framework/object_lists.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/dir_interface.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_element.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/group_info.h"
#include "foundation/kvt_name_rules.h"

namespace {

const char kTerminalsFolder[] = "tessel/prodbase/configs/";

// The listed entries are the caller's elements: free them with the list.
class DirListing {
 public:
  DirListing() = default;
  // A copy would hold the same element pointers, and both destructors would delete them.
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing() {
    KVTElementCursor cursor(list);
    for (list.setToFirst(cursor); cursor.element() != nullptr; list.setToNext(cursor))
      delete cursor.element();
    // The list now holds only pointers to deleted elements, so they are dropped before the list
    // itself is destroyed.
    list.removeAll();
  }
  KVTElementList list;
};

}  // namespace

ObjectListsBase::ObjectListsBase(const KVTString& clientType, const KVTString& type,
                                 Converter* fileNames, GroupInfo* sharedAccounts)
    : client(clientType), objectType(type), objsWithPrefs(200), objsNoPrefs(200),
      converter(fileNames), accounts(sharedAccounts) {
  KVT_TRACE_FUNCTION(0x2900);
}

ObjectListsBase::~ObjectListsBase() = default;

// Filters both sets by exact name and keeps the order of the remaining entries. The names go into
// a hash set first, so each entry costs one lookup rather than a search through names. An empty
// names empties both sets.
void ObjectListsBase::keepOnly(const KvtStringSet& names) {
  std::unordered_set<std::string> allowed;
  KvtStringSet::Cursor name(names);
  for (name.setToFirst(); name.isValid(); name.setToNext()) allowed.emplace(name.text());
  for (KvtStringSet* set : {&objsWithPrefs, &objsNoPrefs}) {
    KvtStringSet kept(set->numberOfElements());
    KvtStringSet::Cursor cursor(*set);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      if (allowed.count(cursor.text()) != 0) kept.addEntryAt(cursor);
    }
    *set = kept;
  }
}

void ObjectListsBase::getObjsWithPrefs(KvtStringSet& set) const {
  KVT_TRACE_FUNCTION(0x2901);
  set = objsWithPrefs;
}

void ObjectListsBase::getObjsNoPrefs(KvtStringSet& set) const {
  KVT_TRACE_FUNCTION(0x2902);
  set = objsNoPrefs;
}

// The assignment replaces whatever the caller's set held, so it has to come before the append.
// With carol in the first set and alice and bob in the second, the result is carol, alice, bob.
void ObjectListsBase::getAllObjs(KvtStringSet& set) const {
  KVT_TRACE_FUNCTION(0x2903);
  set = objsWithPrefs;
  set.addAllFrom(objsNoPrefs);
}

int ObjectListsBase::isObjWithPrefs(KVTString& name) {
  KVT_TRACE_FUNCTION(0x2904);
  return objsWithPrefs.containsElementWithKey(name) ? 1 : 0;
}

int ObjectListsBase::isSystemObj(KVTString& name) {
  KVT_TRACE_FUNCTION(0x2905);
  return isObjWithPrefs(name) || isObjNoPrefs(name) ? 1 : 0;
}

int ObjectListsBase::isObjNoPrefs(KVTString& name) {
  KVT_TRACE_FUNCTION(0x2906);
  return objsNoPrefs.containsElementWithKey(name) ? 1 : 0;
}

// The comparison is exact, so any type other than "USER" and "GROUP" lists terminals. That fill
// does not touch err.
int ObjectListsBase::setObjectLists(error_code_struct& err, int& rc) {
  KVT_TRACE_FUNCTION(0x2907);
  if (objectType == "USER") return setUserLists(err, rc);
  if (objectType == "GROUP") return setGroupLists(err, rc);
  return setTerminalLists(rc);
}

// Adds each known name to one of the two member sets, in the order of known. The folder is listed
// once up front, so names without an entry cost no file access of their own. It returns before
// adding anything when the folder cannot be opened or read, and it does not clear the sets: the
// callers do that.
int ObjectListsBase::splitByFolder(KvtStringSet& known, const char* folder, const char* kind,
                                   int& rc) {
  KVTString path(folder);
  DirInterface dir(path, converter);
  if (!dir.openDir(rc)) return 50;
  DirListing listing;
  int read = dir.readDir(&listing.list, rc, KVTString("*"));
  // The close has its own code so that it cannot overwrite the error number readDir left in rc.
  // The read result is checked only after the close, so the directory is closed on both paths.
  int closeRc = 0;
  dir.closeDir(closeRc);
  if (!read) return 51;
  // Views of the listing's names, which live as long as the listing.
  std::unordered_set<std::string_view> entries;
  KVTElementCursor entry(listing.list);
  for (listing.list.setToFirst(entry); entry.element() != nullptr; listing.list.setToNext(entry)) {
    const KVTString& key = entry.element()->getKey();
    entries.emplace(static_cast<const char*>(key), key.length());
  }
  KVTString type(kind);
  // Room for every object without preferences at once: a list of thousands grows in
  // one step rather than in many that each copy it.
  const int room = objsNoPrefs.getCapacity() - objsNoPrefs.numberOfElements();
  // With room for 200 and 1500 known names, this asks for 1300 more.
  if (known.numberOfElements() > room) objsNoPrefs.increaseCapacity(known.numberOfElements() - room);
  KvtStringSet::Cursor cursor(known);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    // Most objects have no folder entry: only those that have one are looked at closer.
    const std::string_view name(cursor.text(), static_cast<std::size_t>(cursor.length()));
    // The lookup comes first because hasPrefFile goes to the file system. An entry alone is not
    // enough: a user folder without the client's file counts as without preferences.
    if (!entries.empty() && entries.count(name) != 0 &&
        hasPrefFile(cursor.element(), type) == 1)
      objsWithPrefs.addEntryAt(cursor);
    else
      objsNoPrefs.addEntryAt(cursor);
  }
  return 0;
}

int ObjectListsBase::setUserLists(error_code_struct& err, int& rc) {
  KVT_TRACE_FUNCTION(0x2908);
  // Emptied before anything can fail, so an early return leaves no names from a previous fill and
  // a repeated fill does not add to the old one.
  objsWithPrefs.removeAll();
  objsNoPrefs.removeAll();
  err.bytesAvailable = 0;
  KvtStringSet users(200);
  // Codes 1 and 2 pass straight through; rc is not set on this path, since no folder has been
  // opened yet.
  if (int result = getUserSet(users, err); result != 0) return result;
  int result = splitByFolder(users, kUsersFolder, "USER", rc);
  if (result != 0) {
    objsWithPrefs.removeAll();
    objsNoPrefs.removeAll();
  }
  return result;
}

int ObjectListsBase::setGroupLists(error_code_struct& err, int& rc) {
  KVT_TRACE_FUNCTION(0x290A);
  objsWithPrefs.removeAll();
  objsNoPrefs.removeAll();
  err.bytesAvailable = 0;
  KvtStringSet groups(200);
  // Used only when the caller gave no shared GroupInfo; it then lives for this one fill.
  GroupInfo own;
  GroupInfo& info = accounts != nullptr ? *accounts : own;
  if (int result = info.getListedGroups(groups, err); result != 0) return result;
  int result = splitByFolder(groups, kGroupsFolder, "GROUP", rc);
  if (result != 0) {
    objsWithPrefs.removeAll();
    objsNoPrefs.removeAll();
  }
  return result;
}

int ObjectListsBase::setTerminalLists(int& rc) {
  KVT_TRACE_FUNCTION(0x2909);
  objsWithPrefs.removeAll();
  objsNoPrefs.removeAll();
  KVTString path(kTerminalsFolder);
  DirInterface dir(path, converter);
  if (!dir.openDir(rc)) return 60;
  KVTString pattern("*.tlt");
  KVTString extension(".tlt");
  // The listing is matched and cut in the job's code page, so the pattern and the extension must
  // both be converted, or file names would not match them.
  if (converter != nullptr) {
    int convRc = 0;
    converter->Convert(pattern, pattern, convRc);
    converter->Convert(extension, extension, convRc);
  }
  DirListing listing;
  int read = dir.readDir(&listing.list, rc, pattern);
  int closeRc = 0;
  dir.closeDir(closeRc);
  if (!read) return 60;
  KVTElementCursor cursor(listing.list);
  for (listing.list.setToFirst(cursor); cursor.element() != nullptr;
       listing.list.setToNext(cursor)) {
    const KVTString& file = cursor.element()->getKey();
    // Positions are 1-based and 0 means not found. The first match counts: "c.tlt.tlt" gives 2 and
    // so the name "c", while "lab one.tlt" gives 8 and keeps 7 characters.
    unsigned at = file.indexOf(extension);
    if (at > 1) objsWithPrefs.add(file.subString(1, at - 1));  // ".tlt" alone names none
  }
  return 0;
}

// Only joins text: it neither checks the name nor looks at the disk, and hasPrefFile validates the
// name before calling it. A client type that matches no branch yields the object's folder itself,
// so the existence test then asks for that folder.
KVTString ObjectListsBase::prefFilePath(const KVTString& name, const KVTString& type) const {
  KVTString path(type == "USER" ? kUsersFolder : kGroupsFolder);
  path += name;
  if (client == "TL5250") path += "/TL5250/pref";
  else if (client == "TL3270") path += "/TL3270/pref";
  else if (client == "DSKWM") path += "/DSKwm/pref";
  else if (client == "NAV") path += "/NAV/pref";
  else if (client == "TERMINAL" || client == "JVMAV" || client == "PRINTER")
    path += KVTString("/") + name + (type == "USER" ? ".tlu" : ".tlg");
  else if (client == "RUN" || client == "MENUITEM" || client == "SET" || client == "INET")
    path += "/startup.kvt";
  else if (client == "LANG" || client == "USRGRP")
    path += "/envvars.kvt";
  else if (client == "BRINDLE")
    path += "BRINDLE";  // no file of the system: every object counts as without
  return path;
}

int ObjectListsBase::hasPrefFile(const KVTString& name, const KVTString& type) {
  KVT_TRACE_FUNCTION(0x290B);
  // Only a well-formed name becomes a path.
  if (!kvtIsValidAccountName(name)) return 0;
  // The file object belongs to this method and goes back through the factory on the single path
  // below. A null result counts as no preference file, as does any fileExist answer other than 1.
  KvtFile* file = KVTFactory::createApplPrefFile(prefFilePath(name, type), converter);
  if (file == nullptr) return 0;
  int rc = 0;
  int exists = file->fileExist(rc) == 1 ? 1 : 0;
  KVTFactory::deleteKvtFile(file);
  return exists;
}

// ---------------------------------------------------------------------------

ObjectLists::ObjectLists(const KVTString& clientType, const KVTString& type,
                         Converter* fileNames, GroupInfo* sharedAccounts)
    : ObjectListsBase(clientType, type, fileNames, sharedAccounts) {
  KVT_TRACE_FUNCTION(0x4800);
}

ObjectLists::~ObjectLists() = default;

// Adds to set without clearing it. The return value tells which group failed; after 2, the set may
// already hold the members of KVTUser, so callers must not use it then.
int ObjectLists::getUserSet(KvtStringSet& set, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4801);
  err.reset();
  GroupInfo own;  // one reading of the accounts for both groups
  GroupInfo& info = accounts != nullptr ? *accounts : own;
  // Each call adds the group's members that the set does not hold yet, and sorts.
  if (info.getListedUsers(KVTString("KVTUser"), set, err) != 0) return 1;
  if (info.getListedUsers(KVTString("KVTAdmin"), set, err) != 0) return 2;
  return 0;
}
