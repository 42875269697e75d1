// The plain-text reply's framing: markers alone delimit the lists, names go between
// double quotes, every line ends in one line feed.
#include "programs/zrbkmfat/group_user_reply.h"

#include <gtest/gtest.h>

namespace {

// Each case compares the complete reply, so a missing marker, a changed order or a stray line feed
// fails it. Empty lists are covered at both levels: no groups or users at all, and a user without
// groups, whose UGROUP_START is followed directly by UGROUP_END.
TEST(GroupUserReply, FramesEveryListWithItsMarkers) {
  struct Case {
    const char* what;
    std::vector<std::string> groups;
    std::vector<ReplyUser> users;
    std::string reply;
  } cases[] = {
      {"nothing at all", {}, {},
       "BRINDLE_GET_INFO\nKVT_OK\nGROUPS_START\nGROUPS_END\nUSERS_START\nUSERS_END\n"},
      {"groups, no users", {"kvtadmin", "sales"}, {},
       "BRINDLE_GET_INFO\nKVT_OK\nGROUPS_START\n\"kvtadmin\"\n\"sales\"\nGROUPS_END\n"
       "USERS_START\nUSERS_END\n"},
      {"a user without groups", {}, {{"ann", {}}},
       "BRINDLE_GET_INFO\nKVT_OK\nGROUPS_START\nGROUPS_END\nUSERS_START\n"
       "\"ann\"\nUGROUP_START\nUGROUP_END\nUSERS_END\n"},
      {"users in their order", {"kvtuser"}, {{"ann", {"kvtuser", "sales"}}, {"bea", {"kvtuser"}}},
       "BRINDLE_GET_INFO\nKVT_OK\nGROUPS_START\n\"kvtuser\"\nGROUPS_END\nUSERS_START\n"
       "\"ann\"\nUGROUP_START\n\"kvtuser\"\n\"sales\"\nUGROUP_END\n"
       "\"bea\"\nUGROUP_START\n\"kvtuser\"\nUGROUP_END\nUSERS_END\n"},
  };
  // EXPECT lets the remaining cases run after a failure, and the case's description names the one
  // that failed.
  for (const Case& c : cases) EXPECT_EQ(formatGroupUserReply(c.groups, c.users), c.reply) << c.what;
}

}  // namespace
