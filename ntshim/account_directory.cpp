#include "ntshim/account_directory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

namespace ntshim {

namespace {

// The first eight bytes of a name as one number, big-endian and padded with zeros:
// two names whose numbers differ compare as their numbers do.
std::uint64_t leadingBytes(std::string_view name) {
  std::uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}

// Sorts [first, last) as `byName` would, where `byName` orders by the name `nameOf`
// gives first (elements it holds equal are the same). Account and group files grow at
// their end: a list is often in order but for some entries behind it (accounts made in
// name order, then a few others), and then only those are sorted and merged in. What is
// sorted is compared by the names' leading bytes, `byName` asked only when they are the
// same, which for thousands of accounts costs a fraction of comparing every pair of
// names through memcmp.
template <class Iterator, class NameOf, class ByName>
void sortByLeadingBytes(Iterator first, Iterator last, NameOf nameOf, ByName byName) {
  const Iterator inOrderUntil = std::is_sorted_until(first, last, byName);
  if (inOrderUntil == last) return;
  const Iterator from = (last - inOrderUntil) <= (last - first) / 4 ? inOrderUntil : first;
  using Element = typename std::iterator_traits<Iterator>::value_type;
  std::vector<std::pair<std::uint64_t, Element>> keyed;
  keyed.reserve(static_cast<size_t>(last - from));
  for (Iterator it = from; it != last; ++it) keyed.emplace_back(leadingBytes(nameOf(*it)), *it);
  std::sort(keyed.begin(), keyed.end(), [&byName](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : byName(a.second, b.second);
  });
  Iterator out = from;
  for (auto& k : keyed) *out++ = std::move(k.second);
  if (from != first) std::inplace_merge(first, from, last, byName);
}

}  // namespace

int AccountDirectory::load() {
  std::vector<AccountIds> accounts;
  if (int e = listAccountIds(accounts); e != 0) return e;
  std::vector<GroupInfoEntry> groups;
  if (groupsRead_) groups = std::move(groups_);
  else if (int e = listGroups(groups); e != 0) return e;
  assign(std::move(accounts), std::move(groups));
  return 0;
}

int AccountDirectory::loadGroups() {
  if (groupsRead_) return 0;
  std::vector<GroupInfoEntry> groups;
  if (int e = listGroups(groups); e != 0) return e;
  groups_ = std::move(groups);
  indexGroups();
  groupsRead_ = true;
  return 0;
}

void AccountDirectory::indexGroups() {
  groupByName_.clear();
  groupByGid_.clear();
  groupByName_.reserve(groups_.size());
  for (size_t i = 0; i < groups_.size(); ++i) {
    groupByName_.emplace(groups_[i].name, i);
    groupByGid_.emplace(groups_[i].gid, i);
  }
}

void AccountDirectory::assign(std::vector<AccountIds> accounts,
                              std::vector<GroupInfoEntry> groups) {
  accounts_ = std::move(accounts);
  groups_ = std::move(groups);
  accountByName_.clear();
  primaryMembers_.clear();
  listings_.clear();
  listingsMade_ = false;
  accountByName_.reserve(accounts_.size());
  for (size_t i = 0; i < accounts_.size(); ++i) {
    // A later entry of a name NSS gave before is no account of ours.
    if (accountByName_.emplace(accounts_[i].name, i).second) {
      primaryMembers_[accounts_[i].gid].push_back(i);
    }
  }
  indexGroups();
  accountsRead_ = groupsRead_ = true;
}

const AccountIds* AccountDirectory::account(std::string_view name) const {
  auto it = accountByName_.find(name);
  return it == accountByName_.end() ? nullptr : &accounts_[it->second];
}

const GroupInfoEntry* AccountDirectory::group(std::string_view name) const {
  auto it = groupByName_.find(name);
  return it == groupByName_.end() ? nullptr : &groups_[it->second];
}

const GroupInfoEntry* AccountDirectory::groupById(gid_t gid) const {
  auto it = groupByGid_.find(gid);
  return it == groupByGid_.end() ? nullptr : &groups_[it->second];
}

std::vector<const AccountIds*> AccountDirectory::members(const GroupInfoEntry& group) const {
  std::vector<const AccountIds*> found;
  if (auto it = primaryMembers_.find(group.gid); it != primaryMembers_.end()) {
    for (size_t i : it->second) found.push_back(&accounts_[i]);
  }
  const std::ptrdiff_t primaries = static_cast<std::ptrdiff_t>(found.size());
  for (const std::string& m : group.listedMembers) {
    if (const AccountIds* a = account(m)) found.push_back(a);
  }
  // Two runs, each usually in order already or nearly (the account and group files are
  // often kept sorted, or grow at their end): each sorted as little as it needs, then
  // merged. Names are unique among the accounts, so one account is one name.
  const auto byName = [](const AccountIds* a, const AccountIds* b) { return a->name < b->name; };
  const auto middle = found.begin() + primaries;
  const auto nameOf = [](const AccountIds* a) -> std::string_view { return a->name; };
  sortByLeadingBytes(found.begin(), middle, nameOf, byName);
  sortByLeadingBytes(middle, found.end(), nameOf, byName);
  std::inplace_merge(found.begin(), middle, found.end(), byName);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<const GroupInfoEntry*> AccountDirectory::groupsOf(const AccountIds& account) const {
  std::vector<const GroupInfoEntry*> found;
  // Every group of the primary gid counts, as getgrouplist counts them.
  for (const GroupInfoEntry& g : groups_) {
    if (g.gid == account.gid) found.push_back(&g);
  }
  if (!listingsMade_) {
    // Only a question about one account's groups needs them: the lists never do.
    for (size_t i = 0; i < groups_.size(); ++i) {
      for (const std::string& m : groups_[i].listedMembers) listings_.emplace_back(m, i);
    }
    sortByLeadingBytes(listings_.begin(), listings_.end(), [](const auto& l) { return l.first; },
                       std::less<>());
    listingsMade_ = true;
  }
  auto [first, last] = std::equal_range(
      listings_.begin(), listings_.end(), std::pair<std::string_view, size_t>(account.name, 0),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = first; it != last; ++it) found.push_back(&groups_[it->second]);
  std::sort(found.begin(), found.end(), [](const GroupInfoEntry* a, const GroupInfoEntry* b) {
    return a->name < b->name;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace ntshim
