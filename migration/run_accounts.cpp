// The accounts and the product groups as a run reads them once (run_accounts.h).
#include "migration/run_accounts.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "migration/kvtmigr.h"

namespace {

// Compares bytes, as the binary search in account() does; the two orders must agree or look-ups
// miss names.
bool byName(const ntshim::AccountIds& a, const ntshim::AccountIds& b) { return a.name < b.name; }

}  // namespace

RunAccounts::RunAccounts(const std::array<std::string, 2>& groups, Enumeration everyAccount)
    : groups_{Group{groups[0], ntshim::Lookup::kFailed, 0, {}}, Group{groups[1], ntshim::Lookup::kFailed, 0, {}}} {
  // Every account: a walk that starts again starts a new list.
  std::deque<ntshim::AccountIds> read;
  const int failed = everyAccount([&read] { read.clear(); },
                                  [&read](const ntshim::AccountIds& ids) {
                                    read.push_back(ids);
                                    return true;
                                  });
  // The list is kept only after a complete walk. Otherwise accounts_ stays without a value, and
  // account() answers false for each name.
  if (failed == 0) {
    std::stable_sort(read.begin(), read.end(), byName);
    // The index holds positions in the sorted list, so it must be built after that sort. With
    // "Bob" and "alice" the list is Bob, alice, and the index ends as 1, 0.
    byFoldedName_.resize(read.size());
    for (std::uint32_t i = 0; i < byFoldedName_.size(); ++i) byFoldedName_[i] = i;
    std::sort(byFoldedName_.begin(), byFoldedName_.end(),
              [&read](std::uint32_t a, std::uint32_t b) { return foldedLess(read[a].name, read[b].name); });
    // Moving the list does not disturb the index, which holds numbers rather than pointers.
    accounts_ = std::move(read);
  }
  for (Group& group : groups_) {
    int error = 0;
    // The error number is not kept: membership() asks again for a group whose reading failed and
    // reports that error.
    group.read = ntshim::eachListedMember(
        group.name, group.gid,
        [&group](std::string_view member) {
          group.listed.emplace_back(member);
          return true;
        },
        &error);
    std::sort(group.listed.begin(), group.listed.end());
  }
}

RunAccounts::~RunAccounts() {
  // Only an object that installed its answers removes them, so destroying another one does not
  // switch them off.
  if (answering_) ntshim::answerAccountLookupsFrom(nullptr);
}

bool RunAccounts::lists(const Group& group, const std::string& name) {
  return std::binary_search(group.listed.begin(), group.listed.end(), name);
}

bool RunAccounts::account(std::string_view name, ntshim::AccountIds& out) const {
  if (!accounts_) return false;
  const auto found = std::lower_bound(accounts_->begin(), accounts_->end(), name,
                                      [](const ntshim::AccountIds& a, std::string_view n) { return a.name < n; });
  // The search gives the first name not less than the one asked for, which may be a different name
  // or the end.
  if (found == accounts_->end() || found->name != name) return false;
  out = *found;
  return true;
}

std::vector<std::string> RunAccounts::namesMatchingButForCase(std::string_view name) const {
  std::vector<std::string> names;
  if (!accounts_) return names;
  const auto& all = *accounts_;
  auto at = std::lower_bound(byFoldedName_.begin(), byFoldedName_.end(), name,
                             [&all](std::uint32_t i, std::string_view n) { return foldedLess(all[i].name, n); });
  // Names that differ only in case lie side by side in the index, so the run ends at the first one
  // that sorts after name.
  for (; at != byFoldedName_.end() && !foldedLess(name, all[*at].name); ++at) names.push_back(all[*at].name);
  // The index leaves the order within such a run open; sorting by bytes fixes it and brings equal
  // names together, as unique needs.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void RunAccounts::answerLookups() {
  if (!accounts_) return;
  // The callback holds this object's address, so the object must outlive it; the destructor takes
  // it back.
  ntshim::answerAccountLookupsFrom(
      [this](const std::string& name, ntshim::AccountIds& out) { return account(name, out); });
  answering_ = true;
}

bool RunAccounts::listsOrHasPrimary(const ntshim::AccountInfo& account) const {
  return std::any_of(groups_.begin(), groups_.end(), [&account](const Group& group) {
    // The gid starts at 0, so without the check on read an account whose primary group is 0 could
    // pass as a member of a group that was not read.
    return group.read == ntshim::Lookup::kFound && (account.gid == group.gid || lists(group, account.name));
  });
}

// Goes from the cheapest answer to the dearest: the result of the group's reading, then primary
// group and listed names, and the account's full group list only last. An index beyond the two
// groups makes at() throw.
ntshim::Lookup RunAccounts::membership(const ntshim::AccountInfo& account, std::size_t which, int* error) const {
  const Group& group = groups_.at(which);
  if (group.read == ntshim::Lookup::kNotFound) return ntshim::Lookup::kNotFound;
  if (group.read == ntshim::Lookup::kFailed) return ntshim::findMembershipFromAccount(account.name, group.name, error);
  if (account.gid == group.gid || lists(group, account.name)) return ntshim::Lookup::kFound;
  std::vector<gid_t> gids;
  if (!ntshim::groupIdsOf(account, gids)) {
    if (error != nullptr) *error = ENOMEM;
    return ntshim::Lookup::kFailed;
  }
  return std::find(gids.begin(), gids.end(), group.gid) != gids.end() ? ntshim::Lookup::kFound
                                                                       : ntshim::Lookup::kNotFound;
}
