#include "pages/framework/group_info.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvt_trace.h"
#include "ntshim/accounts/account_directory.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/accounts/login_range.h"

namespace {

constexpr unsigned kMaxUserChars = 41;   // the user name of a membership query
constexpr unsigned kMaxGroupName = 20;   // the group-name rule

// The Unix group behind a name: the product groups' Windows names stand for the
// groups the registry names.
std::string unixGroupName(const KVTString& group) {
  if (group == "KVTAdmin") return ntshim::adminGroupName();
  if (group == "KVTUser") return ntshim::userGroupName();
  return std::string(static_cast<const char*>(group), group.length());
}

// An errno value of the account layer as a status code: a refusal is access denied,
// anything else keeps its number (never 0, so the record always shows a failure).
long statusOf(int error, long notFound) {
  if (error == EACCES || error == EPERM) return kWin32AccessDenied;
  if (error == ENOENT) return notFound;
  return error != 0 ? error : EIO;
}

// The bytes a name may hold: printable ASCII but for the characters Windows names
// refuse. A table, since a list of thousands of accounts asks for every byte of each.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> allowed{};
  for (int c = 0x21; c <= 0x7E; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("/\\:;*?\"<>[]|,+")) allowed[static_cast<unsigned char>(c)] = false;
  return allowed;
}();

bool passesNameRule(std::string_view name) {
  if (name.size() > kMaxGroupName) return false;
  for (char b : name) {
    if (!kNameBytes[static_cast<unsigned char>(b)]) return false;
  }
  return true;
}

void traceRefusedName(std::string_view name) {
  zrbk_FFDCTrace(kvtFunctionId(kTraceUnitGroupInfo, 6), 1);
  zrbk_FFDCTraceText(std::string(name).c_str());
}

// Adds a name that passes the group-name rule (which leaves no blank to strip).
void collect(std::string_view name, KvtStringSet& set) {
  if (!passesNameRule(name)) {
    traceRefusedName(name);
    return;
  }
  set.add(KVTString(name.data(), static_cast<unsigned>(name.size())));
}

// Adds the names of accounts that pass the rule, copied in one go.
void collectAll(const std::vector<const ntshim::AccountIds*>& accounts, KvtStringSet& set) {
  std::vector<std::string_view> names;
  names.reserve(accounts.size());
  for (const ntshim::AccountIds* account : accounts) {
    if (passesNameRule(account->name)) names.push_back(account->name);
    else traceRefusedName(account->name);
  }
  set.addCopies(names);
}

void traceStep(std::uint8_t function, int step, long status) {
  zrbk_FFDCTrace(kvtFunctionId(kTraceUnitGroupInfo, function), static_cast<std::uint8_t>(step));
  zrbk_FFDCTraceBytes(&status, sizeof status);
}

}  // namespace

GroupInfo::GroupInfo() { KVT_TRACE_FUNCTION(0x4E00); }

GroupInfo::~GroupInfo() = default;

ntshim::AccountDirectory& GroupInfo::directory() {
  if (directory_ == nullptr) directory_ = ntshim::everyAccountRead();
  if (directory_ == nullptr) {
    ownDirectory_ = std::make_unique<ntshim::AccountDirectory>();
    directory_ = ownDirectory_.get();
  }
  return *directory_;
}

int GroupInfo::loadDirectory() {
  return directory().hasAccounts() ? 0 : directory_->load();
}

int GroupInfo::loadRanges() {
  if (ranges_ == nullptr) {
    ranges_ = std::make_unique<ntshim::LoginRanges>();
    rangesError_ = ntshim::readLoginRanges(*ranges_);
    adminGroup_ = ntshim::adminGroupName();
    userGroup_ = ntshim::userGroupName();
  }
  return rangesError_;
}

const ntshim::LoginRanges& GroupInfo::ranges() {
  (void)loadRanges();  // every list that shows by the ranges asked loadRanges() first
  return *ranges_;
}

int GroupInfo::getGroupList(KvtStringSet& groups, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E01);
  return collectGroups(groups, err, false);
}

int GroupInfo::getListedGroups(KvtStringSet& groups, error_code_struct& err) {
  return collectGroups(groups, err, true);
}

int GroupInfo::collectGroups(KvtStringSet& groups, error_code_struct& err, bool listedOnly) {
  err.reset();
  int e = listedOnly ? loadRanges() : 0;
  if (e == 0) e = directory().loadGroups();
  if (e != 0) {
    long status = statusOf(e, e);
    traceStep(1, 2, status);
    reportWin32Error(status, err);
    return status == kWin32AccessDenied ? 2 : 4;
  }
  for (const ntshim::GroupInfoEntry& g : directory_->groups()) {
    if (listedOnly && !isListedGroup(g.name, g.gid)) continue;
    collect(g.name, groups);
  }
  groups.sort();
  return 0;
}

bool GroupInfo::isListedGroup(const std::string& name, unsigned long gid) {
  return ranges().gids.contains(gid) || name == adminGroup_ || name == userGroup_;
}

int GroupInfo::getListedUserGroups(const KVTString& user, KvtStringSet& groups,
                                   error_code_struct& err) {
  err.reset();
  int e = loadRanges();
  if (e == 0) e = loadDirectory();
  if (e != 0) {
    long status = statusOf(e, e);
    traceStep(2, 4, status);
    reportWin32Error(status, err);
    return 4;
  }
  const ntshim::AccountIds* account =
      directory_->account(std::string(static_cast<const char*>(user), user.length()));
  if (account == nullptr) {
    traceStep(2, 3, kWin32NoneMapped);
    reportWin32Error(kWin32NoneMapped, err);
    return 3;
  }
  for (const ntshim::GroupInfoEntry* g : directory_->groupsOf(*account)) {
    if (isListedGroup(g->name, g->gid)) collect(g->name, groups);
  }
  groups.sort();
  return 0;
}

bool GroupInfo::productGroupListsUser(const KVTString& user) {
  const std::string name(static_cast<const char*>(user), user.length());
  if (name.empty() || name.find('\0') != std::string::npos || !passesNameRule(name)) return false;
  // The first entry of a name counts, as in the reading of every account.
  ntshim::AccountInfo account;
  if (!ntshim::lookupAccount(name, account) || account.name != name) return false;
  if (loadRanges() != 0 || !ranges().uids.contains(account.uid)) return false;
  // The lists need both product groups; without either they fail, and say so.
  ntshim::GroupInfoEntry groups[2];
  if (!ntshim::lookupGroup(ntshim::stripDomain(userGroup_), groups[0]) ||
      !ntshim::lookupGroup(ntshim::stripDomain(adminGroup_), groups[1]))
    return false;
  for (const ntshim::GroupInfoEntry& g : groups) {
    if (g.gid == account.gid) return true;
    for (const std::string& listed : g.listedMembers)
      if (listed == name) return true;
  }
  return false;
}

bool GroupInfo::listsShowGroup(const KVTString& group) {
  const std::string name(static_cast<const char*>(group), group.length());
  if (name.empty() || name.find('\0') != std::string::npos || !passesNameRule(name)) return false;
  if (loadRanges() != 0) return false;  // the product groups' names come with the ranges
  ntshim::GroupInfoEntry entry;
  return ntshim::lookupGroup(name, entry) && entry.name == name &&
         isListedGroup(entry.name, entry.gid);
}

bool GroupInfo::findListedUserGroups(const KVTString& user, KvtStringSet& groups) {
  const std::string name(static_cast<const char*>(user), user.length());
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // The first entry of a name counts, as in the reading of every account.
  ntshim::AccountInfo account;
  if (!ntshim::lookupAccount(name, account) || account.name != name) return false;
  std::vector<ntshim::GroupInfoEntry> entries;
  if (!ntshim::groupEntriesOf(account, entries)) return false;
  if (loadRanges() != 0) return false;  // the product groups' names come with the ranges
  std::vector<std::string_view> shown;
  for (const ntshim::GroupInfoEntry& g : entries) {
    // The reading of every account counts a group through the primary gid or through
    // the user named in the group's own entry. A gid that two groups share, or a source
    // that reckons membership otherwise, shows here as a group that does neither (a
    // second group of the primary gid alone goes unseen: the look-up gives the first).
    if (g.gid != account.gid &&
        std::find(g.listedMembers.begin(), g.listedMembers.end(), name) == g.listedMembers.end())
      return false;
    if (!isListedGroup(g.name, g.gid)) continue;
    // A name given to two groups counts once, with its first entry's gid.
    ntshim::GroupInfoEntry byName;
    if (!ntshim::lookupGroup(g.name, byName) || byName.name != g.name || byName.gid != g.gid)
      return false;
    shown.push_back(g.name);
  }
  for (std::string_view g : shown) collect(g, groups);
  groups.sort();
  return true;
}

int GroupInfo::getUserGroupList(KVTString& user, KVTString& /*secondName*/,
                                KvtStringSet& groups, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E02);
  err.reset();
  if (user.length() > kMaxUserChars) {
    traceStep(2, 1, kWin32InsufficientBuffer);
    reportWin32Error(kWin32InsufficientBuffer, err);
    return 1;
  }
  ntshim::AccountInfo account;
  if (!ntshim::lookupAccount(std::string(static_cast<const char*>(user), user.length()), account)) {
    traceStep(2, 3, kWin32NoneMapped);
    reportWin32Error(kWin32NoneMapped, err);
    return 3;
  }
  std::vector<std::string> names;
  if (!ntshim::groupsOfAccount(account.name, names)) {
    // The account was just found, so its group list is what failed.
    long status = statusOf(errno, kWin32UserNotFound);
    traceStep(2, 8, status);
    reportWin32Error(status, err);
    return 8;
  }
  for (const std::string& name : names) collect(name, groups);
  groups.sort();
  return 0;
}

int GroupInfo::isGroup(KVTString& name, int& isGroupFlag, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E03);
  isGroupFlag = 0;
  KvtStringSet groups(200);
  int rc = getGroupList(groups, err);
  if (rc == 0 && groups.containsElementWithKey(name)) isGroupFlag = 1;
  return rc;
}

bool GroupInfo::findIsGroup(const KVTString& name, int& isGroupFlag) {
  const std::string key(static_cast<const char*>(name), name.length());
  if (key.empty() || key.find('\0') != std::string::npos) return false;
  // The group list holds only names that pass the rule.
  if (!passesNameRule(key)) {
    isGroupFlag = 0;
    return true;
  }
  ntshim::GroupInfoEntry entry;
  switch (ntshim::findGroup(key, entry)) {
    case ntshim::Lookup::kFound:
      if (entry.name != key) return false;
      isGroupFlag = 1;
      return true;
    case ntshim::Lookup::kNotFound:
      isGroupFlag = 0;
      return true;
    case ntshim::Lookup::kFailed:
      break;
  }
  return false;
}

int GroupInfo::getLocalUsers(KVTString group, KvtStringSet& users, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E04);
  return collectMembers(group, users, err, false);
}

int GroupInfo::getListedUsers(KVTString group, KvtStringSet& users, error_code_struct& err) {
  return collectMembers(group, users, err, true);
}

int GroupInfo::collectMembers(const KVTString& group, KvtStringSet& users,
                              error_code_struct& err, bool listedOnly) {
  err.reset();
  const ntshim::GroupInfoEntry* entry = nullptr;
  int e = listedOnly ? loadRanges() : 0;
  if (e == 0) e = loadDirectory();
  if (e == 0) {
    entry = directory_->group(ntshim::stripDomain(unixGroupName(group)));
    if (entry == nullptr) e = ENOENT;
  }
  if (e != 0) {
    long status = statusOf(e, kWin32NoSuchAlias);
    traceStep(4, 5, status);
    reportWin32Error(status, err);
    if (status == kWin32NoSuchAlias) return 5;
    return status == kWin32AccessDenied ? 6 : 8;
  }
  // Only user accounts count: the directory leaves out a listed name that is no
  // account (a deleted one), and every name is the account's own spelling.
  // The members come each once; those the set already holds are dropped with one pass
  // over the set, however long it is.
  std::vector<const ntshim::AccountIds*> members = directory_->members(*entry);
  if (listedOnly) {
    std::erase_if(members, [this](const ntshim::AccountIds* m) {
      return !ranges().uids.contains(m->uid);
    });
  }
  if (users.numberOfElements() != 0 && !members.empty()) {
    // The members come sorted by name: each name the set holds is looked for among
    // them, with no copy of either list, however long both are.
    std::vector<bool> held(members.size(), false);
    bool anyHeld = false;
    KvtStringSet::Cursor cursor(users);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      if (cursor.text() == nullptr) continue;
      const std::string_view name(cursor.text(), static_cast<std::size_t>(cursor.length()));
      const auto at = std::lower_bound(members.begin(), members.end(), name,
                                       [](const ntshim::AccountIds* m, std::string_view n) { return m->name < n; });
      if (at != members.end() && (*at)->name == name) {
        held[static_cast<std::size_t>(at - members.begin())] = true;
        anyHeld = true;
      }
    }
    if (anyHeld) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (!held[i]) members[kept++] = members[i];
      }
      members.resize(kept);
    }
  }
  collectAll(members, users);
  users.sort();
  return 0;
}

int GroupInfo::getGlobalUsers(KVTString group, KvtStringSet& users, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E05);
  err.reset();
  std::vector<std::string> members;
  if (int e = ntshim::listGroupMembers(unixGroupName(group), members); e != 0) {
    long status = statusOf(e, kWin32GroupNotFound);
    traceStep(5, 9, status);
    if (status == kWin32AccessDenied) {
      // A refused listing only leaves the group without members.
      users.sort();
      return 0;
    }
    reportWin32Error(status, err);
    return status == kWin32GroupNotFound ? 9 : 11;
  }
  for (const std::string& member : members) collect(member, users);
  users.sort();
  return 0;
}

int GroupInfo::isValidGroupName(const KVTString& name) {
  KVT_TRACE_FUNCTION(0x4E06);
  return passesNameRule(std::string_view(static_cast<const char*>(name), name.length())) ? 1 : 0;
}

void GroupInfo::reportWin32Error(long status, error_code_struct& err) {
  KVT_TRACE_FUNCTION(0x4E07);
  char text[96];
  std::snprintf(text, sizeof text, "Win32 API error encountered.  GetLastError code = %ld", status);
  err.set("KVT7501", text);
}
