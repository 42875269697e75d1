#include "migration/run_accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "ntshim/accounts/accounts.h"

namespace {

const std::array<std::string, 2> kGroups{"kvtadmin", "kvtuser"};

// Every account but carol: as a source that lists none of its accounts would leave her.
int everyAccountButCarol(const std::function<void()>& restart,
                         const std::function<bool(const ntshim::AccountIds&)>& take) {
  return ntshim::eachAccountId(restart, [&take](const ntshim::AccountIds& ids) {
    return ids.name == "carol" || take(ids);
  });
}

struct Asked {
  ntshim::Lookup account = ntshim::Lookup::kFailed;
  ntshim::AccountInfo found;
  bool member = false;
};

// What the run decides of a folder's name: its account, and whether it belongs to
// either product group, as each group's membership is asked in turn.
Asked perName(const std::string& name) {
  Asked asked;
  asked.account = ntshim::findAccount(name, asked.found);
  for (const std::string& group : kGroups)
    asked.member = asked.member || (asked.account == ntshim::Lookup::kFound &&
                                    ntshim::findMembershipFromAccount(asked.found.name, group) == ntshim::Lookup::kFound);
  return asked;
}

Asked fromReading(const RunAccounts& accounts, const std::string& name) {
  Asked asked;
  asked.account = ntshim::findAccount(name, asked.found);
  if (asked.account != ntshim::Lookup::kFound) return asked;
  asked.member = accounts.listsOrHasPrimary(asked.found);
  for (std::size_t which = 0; !asked.member && which < kGroups.size(); ++which)
    asked.member = accounts.membership(asked.found, which, nullptr) == ntshim::Lookup::kFound;
  return asked;
}

TEST(RunAccounts, AnswersAsTheLookUpsByNameDo) {
  struct Case {
    const char* name;
    bool inReading;  // answered without asking NSS
    bool settled;    // a member the groups' entries show
  };
  const Case cases[] = {
      {"alice", true, true},     // listed by the administrators' group only
      {"bob", true, true},       // listed by the users' group only
      {"carol", false, true},    // the users' group is her primary group; not in the reading
      {"mallory", true, false},  // in neither group
      {"root", true, false},
      {"ALICE", false, false},   // another spelling: asked of NSS, which knows none
      {"DOMAIN\\bob", true, true},
      {"nobody-here", false, false},
  };
  std::vector<Asked> expected;
  for (const Case& c : cases) expected.push_back(perName(c.name));

  RunAccounts accounts(kGroups, everyAccountButCarol);
  accounts.answerLookups();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ntshim::AccountIds read;
    EXPECT_EQ(accounts.account(ntshim::stripDomain(c.name), read), c.inReading);
    const Asked got = fromReading(accounts, c.name);
    ASSERT_EQ(got.account, expected[i].account);
    EXPECT_EQ(got.found.name, expected[i].found.name);
    EXPECT_EQ(got.found.uid, expected[i].found.uid);
    EXPECT_EQ(got.found.gid, expected[i].found.gid);
    EXPECT_EQ(got.member, expected[i].member);
    if (got.account == ntshim::Lookup::kFound) {
      EXPECT_EQ(accounts.listsOrHasPrimary(got.found), c.settled);
    }
  }
}

TEST(RunAccounts, LookUpsGoBackToNssOnceTheReadingIsGone) {
  ntshim::AccountInfo before;
  ASSERT_EQ(ntshim::findAccount("alice", before), ntshim::Lookup::kFound);
  {
    // A reading that lists no one answers nothing: every name is asked of NSS.
    RunAccounts accounts(kGroups, [](const std::function<void()>& restart,
                                     const std::function<bool(const ntshim::AccountIds&)>&) {
      restart();
      return 0;
    });
    accounts.answerLookups();
    ntshim::AccountInfo during;
    ASSERT_EQ(ntshim::findAccount("alice", during), ntshim::Lookup::kFound);
    EXPECT_EQ(during.home, before.home);  // NSS's answer: the reading holds no home
  }
  {
    RunAccounts accounts(kGroups);
    accounts.answerLookups();
    ntshim::AccountInfo during;
    ASSERT_EQ(ntshim::findAccount("alice", during), ntshim::Lookup::kFound);
    EXPECT_EQ(during.uid, before.uid);
    EXPECT_EQ(during.home, "");  // the reading's answer
  }
  ntshim::AccountInfo after;
  ASSERT_EQ(ntshim::findAccount("alice", after), ntshim::Lookup::kFound);
  EXPECT_EQ(after.home, before.home);
}

TEST(RunAccounts, AGroupNssDoesNotKnowHasNoMembers) {
  const RunAccounts accounts({"no-such-group", "kvtuser"});
  ntshim::AccountInfo mallory;
  ASSERT_EQ(ntshim::findAccount("mallory", mallory), ntshim::Lookup::kFound);
  EXPECT_EQ(accounts.membership(mallory, 0, nullptr), ntshim::Lookup::kNotFound);
  EXPECT_EQ(accounts.membership(mallory, 1, nullptr), ntshim::Lookup::kNotFound);
}

// An old tree's folder names its account in any letter case: the reading gives every
// account a name spells, each once; none for a name it does not hold.
TEST(RunAccounts, GivesTheAccountsANameSpellsInAnyCase) {
  const RunAccounts accounts(kGroups, everyAccountButCarol);
  const struct {
    const char* name;
    std::vector<std::string> spelt;
  } cases[] = {
      {"alice", {"alice"}}, {"ALICE", {"alice"}}, {"MaLLoRy", {"mallory"}}, {"Carol", {}}, {"nobody-here", {}},
      {"alic", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(accounts.namesMatchingButForCase(c.name), c.spelt) << c.name;
}

}  // namespace
