// The plain-text reply of the office-suite program to "BRINDLE_GET_INFO": the groups
// of the system, then each user with the groups they belong to, one name a line
// between double quotes, the lists delimited by marker lines and every line ended by
// one line feed:
//   BRINDLE_GET_INFO / KVT_OK / GROUPS_START / "group"... / GROUPS_END /
//   USERS_START / for each user: "user" / UGROUP_START / "group"... / UGROUP_END /
//   USERS_END
// There is no count, length or checksum: the markers alone delimit the lists. Names go
// out as the account database spells them; the lists' name rule keeps double quotes
// and line breaks out of them.
#ifndef KVT_PROGRAMS_ZRBKMFAT_GROUP_USER_REPLY_H_
#define KVT_PROGRAMS_ZRBKMFAT_GROUP_USER_REPLY_H_

#include <string>
#include <vector>

struct ReplyUser {
  std::string name;
  std::vector<std::string> groups;
};

// The whole reply for the groups and users given, in their order.
std::string formatGroupUserReply(const std::vector<std::string>& groups,
                                 const std::vector<ReplyUser>& users);

#endif  // KVT_PROGRAMS_ZRBKMFAT_GROUP_USER_REPLY_H_
