#include "migration/spilled_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "migration/kvtmigr.h"
#include "migration/user_list.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

bool byBytes(std::string_view a, std::string_view b) { return a < b; }
// Equal when the first letters are: a stable sort keeps those in their order of adding.
bool byFirstLetter(std::string_view a, std::string_view b) { return a.substr(0, 1) < b.substr(0, 1); }

// Where the list is kept and how much is sorted in memory at a time: one stretch, or so
// small a stretch that every few names make one and the sort merges many.
struct Case {
  const char* name;
  bool onDisk;
  std::size_t stretch;
  SpilledList::Less less;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SpilledListAnswers : public testing::TestWithParam<Case> {};

std::vector<std::string> someNames() {
  std::vector<std::string> names;
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string name(1 + random() % 12, 'a');
    for (char& c : name) c = static_cast<char>("abcXYZ_.-09"[random() % 11]);
    names.push_back(name);
  }
  names.push_back(std::string(255, 'z'));  // as long as a name may be
  names.push_back("a");
  names.push_back("a");  // twice
  return names;
}

// Whatever the order of the questions, the list answers as the names sorted in memory.
TEST_P(SpilledListAnswers, AsTheNamesSortedInMemory) {
  const Case& c = GetParam();
  if (c.onDisk && ::geteuid() != 0) GTEST_SKIP() << "the install folder is root's";
  kvt::test::TempDir folder;
  SpilledList list(c.less, c.onDisk ? folder.path() : "", c.stretch);
  const std::vector<std::string> names = someNames();
  for (const std::string& name : names) ASSERT_TRUE(list.add(name));
  ASSERT_TRUE(list.finish());
  std::vector<std::string> sorted = names;
  std::stable_sort(sorted.begin(), sorted.end(), [&c](const std::string& a, const std::string& b) { return c.less(a, b); });
  ASSERT_EQ(list.size(), sorted.size());
  // The file is unnamed: nothing of it is in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  std::vector<std::string> read;
  LineReader reader = list.reader();
  for (std::string_view item; reader.peek(item); reader.next()) read.emplace_back(item);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(read, sorted);

  std::vector<std::size_t> order(sorted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  for (const std::size_t i : order) {
    std::string item;
    ASSERT_TRUE(list.at(i, item));
    EXPECT_EQ(item, sorted[i]) << i;
    for (const std::string& key : {sorted[i], sorted[i] + "~", sorted[i].substr(0, sorted[i].size() - 1)}) {
      std::size_t found = 0;
      ASSERT_TRUE(list.lowerBound(key, found));
      const auto expected = std::lower_bound(sorted.begin(), sorted.end(), key,
                                             [&c](const std::string& a, const std::string& b) { return c.less(a, b); });
      EXPECT_EQ(found, static_cast<std::size_t>(expected - sorted.begin())) << key;
    }
  }
  std::string beyond;
  EXPECT_FALSE(list.at(sorted.size(), beyond));
}

INSTANTIATE_TEST_SUITE_P(Kept, SpilledListAnswers,
                         testing::Values(Case{"InMemoryOneStretch", false, 0, byBytes},
                                         Case{"OnDiskOneStretch", true, 0, byBytes},
                                         Case{"OnDiskManyStretches", true, 40, byBytes},
                                         Case{"InMemoryManyStretches", false, 40, byBytes},
                                         Case{"OnDiskStableAcrossStretches", true, 40, byFirstLetter}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The users come in the order of their accounts, whatever the order they were found in;
// an account found by two folders is no user, and its folders are named, by the
// accounts' order and each account's folders in their order of finding.
TEST(UserListTest, UsersInAccountOrderTwinsNamedOnce) {
  for (const std::size_t stretch : {std::size_t{0}, std::size_t{12}}) {
    UserList users(stretch);
    const std::vector<std::pair<std::string, std::string>> found = {
        {"carol", "carol"}, {"bob", "Bob"}, {"alice", "alice"}, {"bob", "bob"}, {"dave", "DAVE"},
        {"al", "al"},       {"zed", "zed"}, {"bob", "BOB"},     {"eve", "eve"},  {"eve", "Eve"}};
    for (const auto& [account, folder] : found) ASSERT_TRUE(users.add(account, folder));
    std::vector<std::string> twins;
    ASSERT_TRUE(users.finish([&twins](const std::string& account, const std::string& folder) {
      twins.push_back(account + ":" + folder);
    }));
    EXPECT_EQ(twins, (std::vector<std::string>{"bob:Bob", "bob:bob", "bob:BOB", "eve:eve", "eve:Eve"})) << stretch;
    std::vector<std::string> walked;
    for (int pass = 0; pass < 2; ++pass)  // every walk starts from the first
      for (const KVTString& user : users) walked.emplace_back(static_cast<const char*>(user));
    const std::vector<std::string> once = {"al", "alice", "carol", "dave", "zed"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(walked, twice) << stretch;
    EXPECT_EQ(users.size(), once.size());
    EXPECT_FALSE(users.failed());
  }
}

// A folder's names are found without regard to case, asked in any order and again:
// the spelling found, a name missing as written, names that clash set clash.
TEST(CaselessIndexTest, FindsInAnyOrder) {
  kvt::test::TempDir folder;
  for (const char* name : {"Alpha", "beta", "BETA", "gamma", "Delta_1", "u00001", "U00002"})
    std::filesystem::create_directory(folder / name);
  const CaselessIndex index(folder.path());
  ASSERT_TRUE(index.listed());
  struct Asked {
    const char* name;
    const char* found;
    bool clash;
  };
  const std::vector<Asked> asked = {{"alpha", "Alpha", false}, {"ALPHA", "Alpha", false}, {"Beta", "Beta", true},
                                    {"gamma", "gamma", false}, {"delta_1", "Delta_1", false},
                                    {"u00001", "u00001", false}, {"u00002", "U00002", false},
                                    {"epsilon", "epsilon", false}, {"u0000", "u0000", false}};
  std::vector<std::size_t> order(asked.size() * 3);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i % asked.size();
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (const std::size_t i : order) {
    bool clash = false;
    EXPECT_EQ(index.find(asked[i].name, &clash), folder / asked[i].found) << asked[i].name;
    EXPECT_EQ(clash, asked[i].clash) << asked[i].name;
  }
}

}  // namespace
