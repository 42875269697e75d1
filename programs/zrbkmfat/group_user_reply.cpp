/*
 * Builds the whole reply in one string by appending marker lines and quoted names in the order
 * given, without sorting, escaping or removing duplicates.
 */
#include "programs/zrbkmfat/group_user_reply.h"

namespace {

void appendQuoted(std::string& out, const std::string& name) {
  out += '"';
  out += name;
  out += "\"\n";
}

}  // namespace

std::string formatGroupUserReply(const std::vector<std::string>& groups,
                                 const std::vector<ReplyUser>& users) {
  std::string out = "BRINDLE_GET_INFO\nKVT_OK\nGROUPS_START\n";
  for (const std::string& group : groups) appendQuoted(out, group);
  out += "GROUPS_END\nUSERS_START\n";
  for (const ReplyUser& user : users) {
    // The group markers are written even for a user without groups, so each user has the same
    // framing.
    appendQuoted(out, user.name);
    out += "UGROUP_START\n";
    for (const std::string& group : user.groups) appendQuoted(out, group);
    out += "UGROUP_END\n";
  }
  out += "USERS_END\n";
  return out;
}
