#include "ntshim/accounts/account_directory.h"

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

// The slots of a name index for `count` names: a power of two, at least twice as many.
size_t slotCountFor(size_t count) {
  size_t slots = 8;
  while (slots < 2 * count) slots *= 2;
  return slots;
}

size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

// The place of `name` among `entries` (a vector of what has a `name`) through its index
// `slots`, or -1.
template <class Entries>
std::ptrdiff_t findIn(const std::vector<std::uint32_t>& slots, const Entries& entries, std::string_view name) {
  if (slots.empty()) return -1;
  const size_t mask = slots.size() - 1;
  for (size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[i];
    if (slot == 0) return -1;
    if (entries[slot - 1].name == name) return static_cast<std::ptrdiff_t>(slot - 1);
  }
}

// Indexes entries[place] by its name unless an entry of that name is indexed already:
// true when indexed. The slots have room (slotCountFor the entries).
template <class Entries>
bool addTo(std::vector<std::uint32_t>& slots, const Entries& entries, size_t place) {
  const std::string_view name = entries[place].name;
  const size_t mask = slots.size() - 1;
  for (size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[i];
    if (slot == 0) {
      slots[i] = static_cast<std::uint32_t>(place + 1);
      return true;
    }
    if (entries[slot - 1].name == name) return false;
  }
}

// Sorts places by the gid `gidOf` gives, each gid's places kept in the order given.
// Account and group files usually come in gid order, or nearly (a few entries made
// later, behind): then only those are sorted and merged in.
template <class GidOf>
void sortByGid(std::vector<std::uint32_t>& places, GidOf gidOf) {
  const auto byGid = [&gidOf](std::uint32_t a, std::uint32_t b) { return gidOf(a) < gidOf(b); };
  const auto inOrderUntil = std::is_sorted_until(places.begin(), places.end(), byGid);
  if (inOrderUntil == places.end()) return;
  const auto from = (places.end() - inOrderUntil) <= (places.end() - places.begin()) / 4 ? inOrderUntil : places.begin();
  std::stable_sort(from, places.end(), byGid);
  if (from != places.begin()) std::inplace_merge(places.begin(), from, places.end(), byGid);
}

}  // namespace

int AccountDirectory::load() {
  std::deque<AccountIds> accounts;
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
  groupSlots_.assign(slotCountFor(groups_.size()), 0);
  groupsByGid_.clear();
  groupsByGid_.reserve(groups_.size());
  for (size_t i = 0; i < groups_.size(); ++i) {
    addTo(groupSlots_, groups_, i);
    groupsByGid_.push_back(static_cast<std::uint32_t>(i));
  }
  sortByGid(groupsByGid_, [this](std::uint32_t g) { return groups_[g].gid; });
}

void AccountDirectory::assign(std::deque<AccountIds> accounts,
                              std::vector<GroupInfoEntry> groups) {
  accounts_ = std::move(accounts);
  groups_ = std::move(groups);
  listings_.clear();
  listingsMade_ = false;
  accountSlots_.assign(slotCountFor(accounts_.size()), 0);
  accountsByGid_.clear();
  accountsByGid_.reserve(accounts_.size());
  for (size_t i = 0; i < accounts_.size(); ++i) {
    // A later entry of a name NSS gave before is no account of ours.
    if (addTo(accountSlots_, accounts_, i)) accountsByGid_.push_back(static_cast<std::uint32_t>(i));
  }
  sortByGid(accountsByGid_, [this](std::uint32_t a) { return accounts_[a].gid; });
  indexGroups();
  accountsRead_ = groupsRead_ = true;
}

const AccountIds* AccountDirectory::account(std::string_view name) const {
  const std::ptrdiff_t at = findIn(accountSlots_, accounts_, name);
  return at < 0 ? nullptr : &accounts_[static_cast<size_t>(at)];
}

const GroupInfoEntry* AccountDirectory::group(std::string_view name) const {
  const std::ptrdiff_t at = findIn(groupSlots_, groups_, name);
  return at < 0 ? nullptr : &groups_[static_cast<size_t>(at)];
}

const GroupInfoEntry* AccountDirectory::groupById(gid_t gid) const {
  const auto it = std::lower_bound(groupsByGid_.begin(), groupsByGid_.end(), gid,
                                   [this](std::uint32_t g, gid_t wanted) { return groups_[g].gid < wanted; });
  return it == groupsByGid_.end() || groups_[*it].gid != gid ? nullptr : &groups_[*it];
}

std::vector<const AccountIds*> AccountDirectory::members(const GroupInfoEntry& group) const {
  // Each account once: those of the primary gid, then those listed but not among them.
  std::vector<bool> taken(accounts_.size(), false);
  std::vector<const AccountIds*> found;
  const auto first = std::lower_bound(accountsByGid_.begin(), accountsByGid_.end(), group.gid,
                                      [this](std::uint32_t a, gid_t gid) { return accounts_[a].gid < gid; });
  const auto last = std::upper_bound(first, accountsByGid_.end(), group.gid,
                                     [this](gid_t gid, std::uint32_t a) { return gid < accounts_[a].gid; });
  found.reserve(static_cast<size_t>(last - first) + group.listedMembers.size());
  for (auto it = first; it != last; ++it) {
    taken[*it] = true;
    found.push_back(&accounts_[*it]);
  }
  const std::ptrdiff_t primaries = static_cast<std::ptrdiff_t>(found.size());
  for (const std::string& m : group.listedMembers) {
    const std::ptrdiff_t at = findIn(accountSlots_, accounts_, m);
    if (at < 0 || taken[static_cast<size_t>(at)]) continue;
    taken[static_cast<size_t>(at)] = true;
    found.push_back(&accounts_[static_cast<size_t>(at)]);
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
