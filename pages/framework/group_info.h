// GroupInfo answers the questions the pages ask the account database about groups:
// which groups exist, which groups a user belongs to, whether a name is a group,
// and which users belong to a group. On this server the groups are the Unix groups
// that NSS knows (ntshim/accounts/accounts.h); there are no domains, so the "global group"
// look-ups address the local computer as well.
//
// Only names that pass the group-name rule (isValidGroupName) are ever collected.
// The sets belong to the caller and are added to, never cleared; an operation that
// succeeds sorts its set. Every failure is a non-zero result naming the failing
// step, with the error record filled as "KVT7501" and the status code in its text:
// a failed enumeration is never reported as an empty success.
//
// The product groups may be named by their Windows names "KVTAdmin" and "KVTUser":
// those two names stand for the Unix groups named by the registry (adminGroupName,
// userGroupName).
//
// The lists of the pages (getListedGroups, getListedUsers) show people, not the
// system: accounts whose uid lies in the login range of the machine's account
// settings, groups whose gid lies in its group range, and the two product groups
// whatever their gid (ntshim/accounts/login_range.h).
//
// A GroupInfo reads every account and group once, at the first question that needs
// them all (getLocalUsers and the lists), and answers its later questions from that
// reading, so one object serves a whole page with two passes over the account
// database. A question about the groups alone (getGroupList, the group lists) reads
// the groups alone, and a later reading of everything takes them over rather than
// reading them again. Make one on the stack for a page's questions.
#pragma once

#include <memory>
#include <string>

#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_string_set.h"

namespace ntshim {
class AccountDirectory;
struct LoginRanges;
}  // namespace ntshim

// Status codes of the account layer as the error record shows them.
inline constexpr long kWin32AccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr long kWin32InsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr long kWin32MoreData = 234;            // ERROR_MORE_DATA
inline constexpr long kWin32NoneMapped = 1332;         // ERROR_NONE_MAPPED (no such account)
inline constexpr long kWin32NoSuchAlias = 1376;        // ERROR_NO_SUCH_ALIAS (no such local group)
inline constexpr long kWin32GroupNotFound = 2220;      // NERR_GroupNotFound
inline constexpr long kWin32UserNotFound = 2221;       // NERR_UserNotFound

class GroupInfo {
 public:
  GroupInfo();
  ~GroupInfo();
  GroupInfo(const GroupInfo&) = delete;
  GroupInfo& operator=(const GroupInfo&) = delete;

  // Every group. 0; 2 refused (access denied); 4 any other enumeration failure.
  int getGroupList(KvtStringSet& groups, error_code_struct& err);
  // The groups of one user, primary and supplementary. secondName is not read.
  // 0; 1 name longer than 41 characters; 3 no such account; 8 the membership query
  // failed.
  int getUserGroupList(KVTString& user, KVTString& secondName, KvtStringSet& groups,
                       error_code_struct& err);
  // isGroupFlag 1 when name is a group, byte for byte; the result of getGroupList.
  int isGroup(KVTString& name, int& isGroupFlag, error_code_struct& err);
  // isGroup's flag from one look-up of the name instead of reading every account and
  // group. false, with the flag untouched, when the look-up cannot say for certain (the
  // account database not answering, an entry spelled otherwise): isGroup decides then.
  bool findIsGroup(const KVTString& name, int& isGroupFlag);
  // The user members of a group (those who have it as primary group and those it
  // lists), each once. 0; 5 no such group; 6 refused; 8 any other failure.
  int getLocalUsers(KVTString group, KvtStringSet& users, error_code_struct& err);
  // The members of a group asked as a global group: with no domain controller the
  // local computer answers. A refused listing ends without an error (the members
  // collected so far count). 0; 9 no such group; 11 any other failure.
  int getGlobalUsers(KVTString group, KvtStringSet& users, error_code_struct& err);

  // The groups a list shows (the group range and the product groups); the results of
  // getGroupList.
  int getListedGroups(KvtStringSet& groups, error_code_struct& err);
  // The members of a group that a list shows (uid in the login range); the results of
  // getLocalUsers.
  int getListedUsers(KVTString group, KvtStringSet& users, error_code_struct& err);
  // The groups of one user that a list shows, from the same reading of the accounts as
  // the lists (no look-up per user). 0; 3 no such account; 4 the accounts could not be
  // read.
  int getListedUserGroups(const KVTString& user, KvtStringSet& groups, error_code_struct& err);
  // Whether a product group lists user (its exact spelling) as the user lists show
  // members: an account in the login range, passing the name rule, that has the group
  // as its primary group or is named by it. Asked of the account database directly (the
  // account and the two groups), without reading every account; false says only that
  // these look-ups do not show it, and the whole list has the last word.
  bool productGroupListsUser(const KVTString& user);
  // Whether the group lists show group (its exact spelling): a group in the group range
  // or a product group, passing the name rule. Asked of the account database directly,
  // as productGroupListsUser is; false leaves the answer to the whole list.
  bool listsShowGroup(const KVTString& group);
  // The groups of one user that a list shows, as getListedUserGroups gives them, asked
  // of the account database directly (the account, its group list and a look-up per
  // group) without reading every account. false, with groups untouched, when these
  // look-ups cannot give the same answer for certain (no such account, a group that
  // does not list the user, the group list failing): the whole reading has the last word.
  bool findListedUserGroups(const KVTString& user, KvtStringSet& groups);

  // At most 20 bytes, each 0x21..0x7E and none of / \ : ; * ? " < > [ ] | , +.
  // The empty name passes.
  static int isValidGroupName(const KVTString& name);
  // Fills err as "KVT7501" (bytes available 271) with
  // "Win32 API error encountered.  GetLastError code = <status>".
  static void reportWin32Error(long status, error_code_struct& err);

 private:
  // Every group (only the listed ones when listedOnly), added to groups and sorted.
  int collectGroups(KvtStringSet& groups, error_code_struct& err, bool listedOnly);
  // The user members of a group (only those in the login range when listedOnly).
  int collectMembers(const KVTString& group, KvtStringSet& users, error_code_struct& err,
                     bool listedOnly);
  // The accounts and groups, read on first use; 0 or an errno value.
  int loadDirectory();
  // The login ranges and the product groups' names, read on first use: 0, or the errno
  // value of an account settings file that exists but cannot be read. A list that shows
  // by the ranges fails then, rather than show what the defaults would.
  [[nodiscard]] int loadRanges();
  const ntshim::LoginRanges& ranges();
  // A group the lists show: in the group range, or a product group.
  bool isListedGroup(const std::string& name, unsigned long gid);

  // The reading of the accounts and groups the process made for its look-ups when there
  // is one (ntshim::everyAccountRead), else one of this object's own, made on first use.
  ntshim::AccountDirectory& directory();

  ntshim::AccountDirectory* directory_ = nullptr;
  std::unique_ptr<ntshim::AccountDirectory> ownDirectory_;
  std::unique_ptr<ntshim::LoginRanges> ranges_;
  int rangesError_ = 0;
  // The Unix names of the product groups, read from the registry with the ranges.
  std::string adminGroup_;
  std::string userGroup_;
};
