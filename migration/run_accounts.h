// The accounts and the product groups as a run reads them once, for the thousands of
// users it goes through: a question per user to NSS reads the account files (or the
// test wrapper's tables) from the top, and the group listing every user would be read
// whole for each. Both readings are held in memory, sorted (in deques, which grow
// without copying themselves): tens of thousands of short names take a few megabytes,
// and each question is a search.
//
// What the readings do not settle is asked of NSS as before: a name the enumeration
// lacks (a source that lists no accounts, or one that takes other spellings), and the
// membership of an account neither group has as primary group nor lists.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntshim/accounts/accounts.h"

class RunAccounts {
 public:
  // How every account is read (ntshim::eachAccountId; a test gives one that lists fewer,
  // as a source that lists none of its accounts does).
  using Enumeration = int (*)(const std::function<void()>& restart,
                              const std::function<bool(const ntshim::AccountIds&)>& take);
  // Reads every account and the entries of groups (the administrators' and the users'
  // groups, in the order their membership is asked).
  explicit RunAccounts(const std::array<std::string, 2>& groups, Enumeration everyAccount = ntshim::eachAccountId);
  RunAccounts(const RunAccounts&) = delete;
  RunAccounts& operator=(const RunAccounts&) = delete;
  // Ends the answers it gives (answerLookups).
  ~RunAccounts();

  // The account named exactly so in the reading of every account (the first of that
  // name, as NSS answers), false when the reading does not hold it or was not made.
  [[nodiscard]] bool account(std::string_view name, ntshim::AccountIds& out) const;
  // The names of the accounts of the reading spelt as name is but for letter case
  // (name itself among them when it is one), each once, in byte order: an old tree's
  // folder belongs to the account whose name it spells in any case.
  std::vector<std::string> namesMatchingButForCase(std::string_view name) const;
  // Makes the look-ups of accounts by name the process asks answer from this reading
  // (ntshim::answerAccountLookupsFrom) while it lives.
  void answerLookups();

  // True when a group read has the account as primary group or lists its name: a
  // member, as ntshim::findMembership decides, with no question asked.
  [[nodiscard]] bool listsOrHasPrimary(const ntshim::AccountInfo& account) const;
  // Whether the account belongs to groups[which], as ntshim::findMembershipFromAccount
  // answers: from the reading where it settles, else from the account's group list;
  // a group whose reading failed is asked again as before.
  [[nodiscard]] ntshim::Lookup membership(const ntshim::AccountInfo& account, std::size_t which, int* error) const;

 private:
  struct Group {
    std::string name;
    ntshim::Lookup read = ntshim::Lookup::kFailed;
    gid_t gid = 0;
    std::deque<std::string> listed;  // sorted
  };
  [[nodiscard]] static bool lists(const Group& group, const std::string& name);

  // Every account by name, sorted stably (of two of one name, the first NSS gave comes
  // first, as a look-up by name answers); none when the enumeration failed.
  std::optional<std::deque<ntshim::AccountIds>> accounts_;
  // Indices into accounts_, ordered by name with letter case ignored.
  std::vector<std::uint32_t> byFoldedName_;
  std::array<Group, 2> groups_;
  bool answering_ = false;
};
