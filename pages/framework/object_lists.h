// ObjectListsBase and ObjectLists: the users, groups or terminals the system knows,
// split for one client application into those with a preference file of their own
// and those without.
//
// Known users are the members of KVTAdmin and KVTUser whose uid lies in the login
// range, known groups are the groups of the group range and the two product groups
// (both through GroupInfo's lists, so only names that pass the group-name rule); known
// terminals are the files "<name>.tlt" in "tessel/prodbase/configs/". A user or
// group has preferences when "tessel/userbase/users/" (or "groups/") holds an entry
// of exactly its name and its preference file for the client type exists (the rule
// is in hasPrefFile). Every terminal counts as having preferences.
//
// Paths are relative to the installation's working directory. The converter (may
// be null) turns directory names, patterns and paths into the job's code page; it
// is borrowed. So is the GroupInfo a caller may give, so that several lists and
// questions of one page share one reading of the accounts; without one, each fill
// reads them itself. Owners build the object on their stack, call setObjectLists once and
// then read the sets. A name that could leave its folder never becomes a path: it
// counts as without preferences.
//
// Result codes of the fills: 0 success; 1, 2 the members of KVTUser (1) or KVTAdmin
// (2) not enumerated; 1 to 4 the groups not enumerated (GroupInfo::getGroupList);
// 50 user or group folder not opened, 51 not read (rc holds the error number);
// 60 terminal folder not opened or not read. After a failure both sets are empty.
#pragma once

#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_string_set.h"

class Converter;
class GroupInfo;

// The folders that hold a folder of preferences for each user and group that has any.
inline constexpr char kUsersFolder[] = "tessel/userbase/users/";
inline constexpr char kGroupsFolder[] = "tessel/userbase/groups/";

class ObjectListsBase {
 public:
  // objectType "USER", "GROUP", or anything else for terminals ("TERMINAL").
  ObjectListsBase(const KVTString& client, const KVTString& objectType, Converter* converter,
                  GroupInfo* accounts = nullptr);
  ObjectListsBase(const ObjectListsBase&) = delete;
  ObjectListsBase& operator=(const ObjectListsBase&) = delete;

  int setObjectLists(error_code_struct& err, int& rc);
  virtual int setUserLists(error_code_struct& err, int& rc);
  virtual int setTerminalLists(int& rc);
  virtual int setGroupLists(error_code_struct& err, int& rc);
  // The users of the system, added to set and sorted; 0, 1 or 2.
  virtual int getUserSet(KvtStringSet& set, error_code_struct& err) = 0;
  // 1 when the object's preference file for the client type exists.
  virtual int hasPrefFile(const KVTString& name, const KVTString& objectType);

  // Drops from both sets every object whose name `names` does not hold (what an
  // ordinary user may see of the lists).
  void keepOnly(const KvtStringSet& names);

  void getObjsWithPrefs(KvtStringSet& set) const;
  void getObjsNoPrefs(KvtStringSet& set) const;
  // The same sets without a copy, for as long as this object lives unchanged.
  const KvtStringSet& objectsWithPrefs() const { return objsWithPrefs; }
  const KvtStringSet& objectsNoPrefs() const { return objsNoPrefs; }
  // Those with preferences, then those without.
  void getAllObjs(KvtStringSet& set) const;
  // Exact, case-sensitive membership tests.
  int isObjWithPrefs(KVTString& name);
  int isObjNoPrefs(KVTString& name);
  int isSystemObj(KVTString& name);

  // The preference file hasPrefFile tests ("tessel/userbase/users/ann/TL5250/pref").
  KVTString prefFilePath(const KVTString& name, const KVTString& objectType) const;

 protected:
  ~ObjectListsBase();

  KVTString client;
  KVTString objectType;
  KvtStringSet objsWithPrefs;
  KvtStringSet objsNoPrefs;
  Converter* converter;
  GroupInfo* accounts;

 private:
  // Splits the known objects of one kind by the folder listing and hasPrefFile.
  int splitByFolder(KvtStringSet& known, const char* folder, const char* kind, int& rc);
};

class ObjectLists final : public ObjectListsBase {
 public:
  ObjectLists(const KVTString& client, const KVTString& objectType, Converter* converter,
              GroupInfo* accounts = nullptr);
  ~ObjectLists();
  // Members of KVTUser, then those of KVTAdmin not yet held, sorted.
  int getUserSet(KvtStringSet& set, error_code_struct& err) override;
};
