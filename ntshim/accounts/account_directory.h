// AccountDirectory: every account and group NSS knows, read once (one pass of getpwent
// and one of getgrent) into look-up tables, so that the lists of a page cost two passes over
// the account database however many accounts and members there are, instead of one
// look-up per member.
//
// Made on the stack by whoever lists accounts or members; load() reads, after which the
// object answers from memory and never asks NSS again. Names are exact (NSS spelling);
// of a name NSS gives twice, the first entry counts. Accounts carry their name and ids
// only, which keeps thousands of them small.
// Members of a group are those who have it as their primary group and those its entry
// lists that are accounts; a listed name that is no account is left out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntshim/accounts/accounts.h"

namespace ntshim {

class AccountDirectory {
 public:
  AccountDirectory() = default;
  AccountDirectory(const AccountDirectory&) = delete;  // the maps view its own names
  AccountDirectory& operator=(const AccountDirectory&) = delete;

  // Reads every account and group (the groups only when loadGroups has not). 0, or the
  // errno value of a failed enumeration (an enumeration that fails is never an empty
  // success).
  [[nodiscard]] int load();
  // Reads the groups alone, for a reader whose questions are about groups only
  // (groups(), group(), groupById()); a later load() takes them over rather than
  // reading them again. 0 or an errno value, as load().
  [[nodiscard]] int loadGroups();
  // True once load() or assign() has read the accounts.
  bool hasAccounts() const { return accountsRead_; }
  // Takes enumerations as load() reads them: the accounts in NSS order, the groups
  // sorted by name, each name once.
  void assign(std::deque<AccountIds> accounts, std::vector<GroupInfoEntry> groups);

  // nullptr when there is no such account or group.
  const AccountIds* account(std::string_view name) const;
  const GroupInfoEntry* group(std::string_view name) const;
  const GroupInfoEntry* groupById(gid_t gid) const;

  // The accounts of a group's members, each once, sorted by name; they point into this
  // object.
  std::vector<const AccountIds*> members(const GroupInfoEntry& group) const;
  // The groups an account belongs to (its primary group and every group listing it),
  // each once, sorted by name.
  std::vector<const GroupInfoEntry*> groupsOf(const AccountIds& account) const;

  // Every group, sorted by name.
  const std::vector<GroupInfoEntry>& groups() const { return groups_; }

 private:
  // Builds the look-ups of groups_ by name and by gid.
  void indexGroups();

  std::deque<AccountIds> accounts_;  // as NSS gave them
  std::vector<GroupInfoEntry> groups_;
  // The look-ups hold places in accounts_ and groups_, each in one array, so that
  // thousands of accounts cost a few allocations to index and none per name to drop.
  // By name: open addressing, a slot holding a place plus one (0: empty), at most half
  // of the slots taken; only the first entry of a name is indexed.
  std::vector<std::uint32_t> accountSlots_;
  std::vector<std::uint32_t> groupSlots_;
  // By gid: the indexed accounts' places in order of their primary gid (one gid's in NSS
  // order), and the groups' places in order of their gid (one gid's in name order, the
  // first answering groupById).
  std::vector<std::uint32_t> accountsByGid_;
  std::vector<std::uint32_t> groupsByGid_;
  // (listed name, group) for every name a group entry lists, sorted by name; made at
  // the first groupsOf.
  mutable std::vector<std::pair<std::string_view, size_t>> listings_;
  mutable bool listingsMade_ = false;
  bool accountsRead_ = false;
  bool groupsRead_ = false;
};

}  // namespace ntshim
