// The account stand-in: the server's own accounts and groups through NSS, passwords
// through PAM, so a directory service behind NSS and PAM works unchanged.
//
// There are no domains: a "DOMAIN\" or "DOMAIN/" prefix is stripped from a name before
// any look-up. The two product groups are Unix groups whose names are the registry
// values "AdminGroup" and "UserGroup" under kProductKey (defaults "kvtadmin",
// "kvtuser"). Membership is decided by the account's uid and gids (primary and
// supplementary), never by comparing bare names.
// Tests run these functions under libnss-wrapper and libpam-wrapper.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ntshim {

struct AccountInfo {
  std::string name;      // the account's name as NSS spells it
  uid_t uid = 0;
  gid_t gid = 0;         // primary group
  std::string fullName;  // first field of the GECOS entry
  std::string home;
};

// An account as the lists need it: its name and ids only.
struct AccountIds {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
};

struct GroupInfoEntry {
  std::string name;
  gid_t gid = 0;
  std::string comment;   // Unix groups carry none; kept for the group lists
  std::vector<std::string> listedMembers;  // the names the group entry lists
};

// "DOMAIN\user" -> "user"; a name without a prefix is returned unchanged.
std::string stripDomain(const std::string& name);

// Look-ups. They return false when NSS knows no such entry.
[[nodiscard]] bool lookupAccount(const std::string& name, AccountInfo& out);
[[nodiscard]] bool lookupAccountByUid(uid_t uid, AccountInfo& out);
[[nodiscard]] bool lookupGroup(const std::string& name, GroupInfoEntry& out);
[[nodiscard]] bool lookupGroupByGid(gid_t gid, GroupInfoEntry& out);

// Look-ups that tell a name NSS knows not to exist from a failure to ask (the account
// service down or unreadable): kFailed sets *error (when given) to the errno NSS gave.
enum class Lookup { kFound, kNotFound, kFailed };
Lookup findAccount(const std::string& name, AccountInfo& out, int* error = nullptr);
Lookup findGroup(const std::string& name, GroupInfoEntry& out, int* error = nullptr);
// The group's id alone, as findGroup finds it: its members are never copied, nor,
// where look-ups are remembered, held (unless findGroup remembered them).
Lookup findGroupId(const std::string& name, gid_t& gid, int* error = nullptr);
// kFound when the account belongs to the group (primary or supplementary gid),
// kNotFound when it does not or when either name is unknown.
Lookup findMembership(const std::string& account, const std::string& group,
                      int* error = nullptr);
// The same answer from the account's own groups (its primary group and those NSS lists
// it in) and the group's id alone: nothing of the group's members is held, for a process
// that goes through thousands of members of one group (the migration). Each call walks
// the groups.
Lookup findMembershipFromAccount(const std::string& account, const std::string& group, int* error = nullptr);

// For a process that answers one request: from now on each look-up by name of an
// account or a group is asked of NSS once, and asking again gives the first answer
// (the entry, or that there is none). A page asks for the signed-on user and the
// product groups several times, and with thousands of accounts in the files each
// look-up reads them from the top. A look-up that failed is not remembered. Long-running
// processes, which must see accounts change, never call it.
void rememberAccountLookups();
// Drops the accounts' answers remembered so far (the groups' stay): a process that
// remembers its look-ups but goes through thousands of accounts one at a time (the
// migration) holds those of the account at hand only.
void forgetAccountLookups();

// The group's id and each name its entry lists, as findGroup finds the entry, handed to
// take one at a time while the entry is read: a group of tens of thousands of members
// is never copied whole. false from take ends it as kFailed (the error is errno's).
[[nodiscard]] Lookup eachListedMember(const std::string& group, gid_t& gid,
                                      const std::function<bool(std::string_view)>& take, int* error = nullptr);

// For a process that reads every account once for a run of its own and holds that
// reading (the migration, through thousands of users): from now on each look-up by
// name of an account is first put to answer, which fills the account's name and ids
// (no full name or home) when its reading holds the name as NSS spells it. A name it
// does not hold (another spelling a source accepts, or an account of a source that
// lists none) is asked of NSS as before. An empty function ends it. Only a process of
// one thread installs one: the answer is read without a lock.
using AccountAnswer = std::function<bool(const std::string& name, AccountIds& out)>;
void answerAccountLookupsFrom(AccountAnswer answer);

class AccountDirectory;

// For a process that remembers its look-ups (above) and reads every account for its
// request anyway (a list of users): the first look-up by name from now on reads every
// account and group once, and each look-up by name is answered from that reading when
// it holds the name as NSS spells it, where a look-up in large account files would read
// them from the top. A name the reading lacks (another spelling a source accepts, or an
// account of a source that lists none) is asked of NSS as before, as is every name when
// the reading failed. An account answered from the reading carries its name and ids, no
// full name or home. In a process that does not remember its look-ups (a long-running
// one, a test) it does nothing: pages call it, and only a program answering one request
// reads ahead.
void answerLookupsFromEveryAccount();
// That reading, for the lists to take over instead of reading again (made now when no
// look-up has made it yet); nullptr without answerLookupsFromEveryAccount, or when the
// reading failed.
AccountDirectory* everyAccountRead();

// The Unix names of KVTAdmin and KVTUser.
std::string adminGroupName();
std::string userGroupName();
// The message texts call the product groups KVTAdmin and KVTUser: text with each of
// those words, as a whole word, replaced by the group's name as installed. Every
// reader of the texts (the pages, kvtevents) names the groups through this.
std::string withProductGroupNames(std::string text);

// True when the account belongs to the group through its primary or a supplementary gid.
[[nodiscard]] bool isMemberOfGroup(const std::string& account, const std::string& group);
// The names of every group the account belongs to.
[[nodiscard]] bool groupsOfAccount(const std::string& account, std::vector<std::string>& groups);
// The groups of an account as the C library's group list gives them (its primary group
// and every group that lists it, found without reading every account), each gid once,
// with the entry a look-up of that gid gives. false when the list could not be had.
[[nodiscard]] bool groupEntriesOf(const AccountInfo& account, std::vector<GroupInfoEntry>& groups);
// The gids of the groups the C library's group list gives the account (its primary
// group first); false when the list could not be had.
[[nodiscard]] bool groupIdsOf(const AccountInfo& account, std::vector<gid_t>& gids);

// Enumerations, sorted by name. They return 0, or an errno value when NSS reports a
// failure (an enumeration that fails is never an empty success).
[[nodiscard]] int listAccounts(std::vector<AccountInfo>& accounts);
[[nodiscard]] int listGroups(std::vector<GroupInfoEntry>& groups);
// Every account in the order NSS gives them, a name given twice kept twice (whoever
// reads it takes the first of each name): for thousands of accounts, cheaper than
// listAccounts, and held in blocks that stay where they are as the list grows, so that
// each entry is written once. 0 or an errno value, as above.
[[nodiscard]] int listAccountIds(std::deque<AccountIds>& accounts);
// Every account in the order NSS gives them, handed to take one at a time, nothing held
// here (a name given twice is given twice: NSS answers a look-up with the first). A
// walk that must start again (an entry larger than the buffer) calls restart first:
// what was taken before it is to be dropped. false from take ends the walk (the error
// is errno's). 0 or an errno value, as above.
[[nodiscard]] int eachAccountId(const std::function<void()>& restart, const std::function<bool(const AccountIds&)>& take);
// Members of a group: those who name it as primary group and its listed members.
[[nodiscard]] int listGroupMembers(const std::string& group, std::vector<std::string>& members);

// PAM. Results: kAuthOk, or one of the failure codes below.
enum AuthResult {
  kAuthOk = 0,
  kAuthBadPassword = 1,    // wrong password or unknown user
  kAuthAccountLocked = 2,  // account expired or disabled
  kAuthPasswordExpired = 3,
  kAuthError = 4,          // PAM itself failed
  kAuthPasswordRejected = 5,  // the new password was refused (policy, or changes forbidden)
};
// PAM's delay after a failed password check (pam_unix asks for about 2 s) is slept by
// the thread that made the check. A server that answers many clients with a few
// threads keeps a DeferredFailDelay on the thread around a client's checks instead:
// while it lives, a failed check on that thread returns at once and the longest delay
// PAM asked for is kept here, for the caller to wait before answering that client.
class DeferredFailDelay {
 public:
  DeferredFailDelay();
  ~DeferredFailDelay();
  DeferredFailDelay(const DeferredFailDelay&) = delete;
  DeferredFailDelay& operator=(const DeferredFailDelay&) = delete;

  // The wait owed, in microseconds; 0 when no check failed with a delay.
  unsigned long microseconds() const { return microseconds_; }
  // Called from PAM's delay callback on this thread.
  void owe(unsigned long microseconds);

 private:
  unsigned long microseconds_ = 0;
  DeferredFailDelay* previous_;
};

// Whether the account of `uid` may sign on with a password from the network: every one
// but root's (uid 0, whatever its name). The sign-on services' gate (signon/) and the
// pages' groupware logon ask it before any password is handed to PAM.
[[nodiscard]] inline bool signsOnWithPassword(uid_t uid) { return uid != 0; }

// Authenticates name/password with the PAM service `service` and checks the account.
AuthResult authenticate(const std::string& service, const std::string& name,
                        const std::string& password);
// Changes a password: authenticates the old one first, then sets the new one. An expired
// password may be changed. kAuthBadPassword: the old password is wrong.
AuthResult changePassword(const std::string& service, const std::string& name,
                          const std::string& oldPassword, const std::string& newPassword);

}  // namespace ntshim
