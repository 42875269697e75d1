// The accounts and the product groups as a run reads them once (run_accounts.h).
#include "migration/run_accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// An account as its list keeps it: "name:uid:gid". The ids are the last two fields, so
// a name holding ":" (a directory service may allow it) stays whole.
std::string accountItem(std::string_view name, uid_t uid, gid_t gid) {
  return std::string(name) + ':' + std::to_string(uid) + ':' + std::to_string(gid);
}

std::string_view nameOfItem(std::string_view item) {
  const std::size_t gidAt = item.rfind(':');
  const std::size_t uidAt = gidAt == std::string_view::npos || gidAt == 0 ? std::string_view::npos
                                                                           : item.rfind(':', gidAt - 1);
  return uidAt == std::string_view::npos ? item : item.substr(0, uidAt);
}

bool idsOfItem(std::string_view item, ntshim::AccountIds& out) {
  const std::string_view name = nameOfItem(item);
  if (name.size() == item.size()) return false;
  const std::string ids(item.substr(name.size() + 1));
  char* end = nullptr;
  errno = 0;
  const unsigned long long uid = std::strtoull(ids.c_str(), &end, 10);
  if (*end != ':' || errno != 0) return false;
  const unsigned long long gid = std::strtoull(end + 1, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  out.name.assign(name);
  out.uid = static_cast<uid_t>(uid);
  out.gid = static_cast<gid_t>(gid);
  return true;
}

// The readings are sorted a short stretch at a time: the run's memory stays the same
// whether the users' group lists a thousand names or tens of thousands.
constexpr std::size_t kReadingStretch = 32 * 1024;

bool byAccountName(std::string_view a, std::string_view b) { return nameOfItem(a) < nameOfItem(b); }
bool asBytes(std::string_view a, std::string_view b) { return a < b; }

}  // namespace

RunAccounts::RunAccounts(const std::array<std::string, 2>& groups, std::string folder, Enumeration everyAccount)
    : groups_{Group{groups[0], ntshim::Lookup::kFailed, 0, SpilledList(asBytes, folder, kReadingStretch)},
              Group{groups[1], ntshim::Lookup::kFailed, 0, SpilledList(asBytes, folder, kReadingStretch)}} {
  // Every account, streamed into the list: a walk that starts again starts a new list.
  std::optional<SpilledList> read;
  const int failed = everyAccount([&] { read.emplace(byAccountName, folder, kReadingStretch); },
                                           [&](const ntshim::AccountIds& ids) {
                                             return read->add(accountItem(ids.name, ids.uid, ids.gid));
                                           });
  // Sorted stably: of two entries of one name, the first NSS gave stays first, as a
  // look-up by name answers.
  if (failed == 0 && read && read->finish()) accounts_ = std::move(read);
  for (Group& group : groups_) {
    int error = 0;
    group.read = ntshim::eachListedMember(group.name, group.gid,
                                          [&group](std::string_view member) { return group.listed.add(member); },
                                          &error);
    if (group.read == ntshim::Lookup::kFound && !group.listed.finish()) group.read = ntshim::Lookup::kFailed;
  }
}

RunAccounts::~RunAccounts() {
  if (answering_) ntshim::answerAccountLookupsFrom(nullptr);
}

bool RunAccounts::holds(const SpilledList& list, std::string_view key, std::string* found) {
  std::size_t at = 0;
  std::string item;
  if (!list.lowerBound(key, at) || at == list.size() || !list.at(at, item)) return false;
  if (found == nullptr) return item == key;
  if (nameOfItem(item) != nameOfItem(key)) return false;
  *found = std::move(item);
  return true;
}

bool RunAccounts::account(std::string_view name, ntshim::AccountIds& out) const {
  if (last_ && last_->name == name) {
    out = *last_;
    return true;
  }
  std::string item;
  if (!accounts_ || !holds(*accounts_, accountItem(name, 0, 0), &item) || !idsOfItem(item, out)) return false;
  last_ = out;
  return true;
}

void RunAccounts::answerLookups() {
  if (!accounts_) return;
  ntshim::answerAccountLookupsFrom(
      [this](const std::string& name, ntshim::AccountIds& out) { return account(name, out); });
  answering_ = true;
}

bool RunAccounts::listsOrHasPrimary(const ntshim::AccountInfo& account) const {
  return std::any_of(groups_.begin(), groups_.end(), [&account](const Group& group) {
    return group.read == ntshim::Lookup::kFound &&
           (account.gid == group.gid || holds(group.listed, account.name, nullptr));
  });
}

ntshim::Lookup RunAccounts::membership(const ntshim::AccountInfo& account, std::size_t which, int* error) const {
  const Group& group = groups_.at(which);
  if (group.read == ntshim::Lookup::kNotFound) return ntshim::Lookup::kNotFound;
  if (group.read == ntshim::Lookup::kFailed) return ntshim::findMembershipFromAccount(account.name, group.name, error);
  if (account.gid == group.gid || holds(group.listed, account.name, nullptr)) return ntshim::Lookup::kFound;
  std::vector<gid_t> gids;
  if (!ntshim::groupIdsOf(account, gids)) {
    if (error != nullptr) *error = ENOMEM;
    return ntshim::Lookup::kFailed;
  }
  return std::find(gids.begin(), gids.end(), group.gid) != gids.end() ? ntshim::Lookup::kFound
                                                                       : ntshim::Lookup::kNotFound;
}
