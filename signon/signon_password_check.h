// How both sign-on services see a sign-on's name and check its password, so that
// neither the count nor the time of an answer tells one spelling or one name from
// another:
// - a sign-on counts under the name the check will use (`accountKey`): a "DOMAIN\" or
//   "DOMAIN/" prefix taken off, and folded to lower case, so "d\bob", "x/Bob" and
//   "bob" are one account to the back-off, the bounds and the log;
// - a name the account database does not know (or, at tlld, one outside the user
//   group) costs what a real one costs: a check against a stand-in hash of the
//   system's method and cost (`StandInHash`), made with the system's crypt(3), where
//   PAM would refuse at once without hashing anything;
// - root (the account of uid 0, whatever name the database knows it by: "root",
//   "d\root", another name of uid 0) never signs on with a password: its password is
//   never handed to PAM, and it costs and is answered as a wrong password, so a
//   guesser learns nothing of it from the network.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "ntshim/accounts/accounts.h"

namespace signon {

// The name a sign-on of `name` counts under: its prefix taken off, in lower case. That
// is the account database's own form of it for a directory that finds names whatever
// their case, and the form the system's tools give names in the files; two accounts
// of the files that differ in case alone share their counts, which can only make each
// wait more, never less. It asks the account database nothing: the services' event
// threads key every sign-on, and a slow directory must not hold them. Only the count
// is keyed so: whatever signs on without a check (webauth::KeptChecks) keys on the
// name itself.
std::string accountKey(const std::string& name);

// A password hash nobody knows the password of, made with the method and cost of the
// system's own hashes (those of the first account in the shadow file with one; the
// crypt library's default when none is readable), as a real account's check would
// hash. Of the hash it reads it keeps only the method and cost (a salt of its own
// stands in for that hash's), and the copy it read is wiped.
class StandInHash {
 public:
  // The process's one, made at first use.
  static const StandInHash& system();

  // Hashes `password` against the stand-in, as the check of a real account does; true
  // when the hash ran (it never matches).
  [[nodiscard]] bool spend(const std::string& password) const;

  // The setting a stand-in hash is made with for a system whose hashes are like
  // `hash`: its method and cost, and a salt drawn afresh; "" for no crypt(3) hash.
  [[nodiscard]] static std::string settingLike(const std::string& hash);

 private:
  StandInHash();
  std::string hash_;
};

// The steps of a password check, each replaceable by tests.
struct PasswordCheckSteps {
  // Whether the database knows `name`, and when it does, the account's uid.
  std::function<ntshim::Lookup(const std::string& name, uid_t& uid)> find;
  std::function<ntshim::AuthResult(const std::string& name, const std::string& password)> authenticate;
  std::function<ntshim::AuthResult(const std::string& name, const std::string& oldPassword,
                                   const std::string& newPassword)>
      change;
  std::function<void(const std::string& password)> standIn;
};

// The system's: the account database through NSS, PAM's `service`, the stand-in hash.
PasswordCheckSteps systemCheckSteps(const std::string& service);

// Whether an account of `uid` may sign on with a password: every one but root's
// (ntshim's rule, which the pages' groupware logon asks too). Both services' checks
// pass it (checkPassword, changePassword).
using ntshim::signsOnWithPassword;

// A name the database knows goes to `authenticate`, unless it is root's
// (signsOnWithPassword); an unknown one, root, and an empty password (which PAM refuses
// unhashed), cost a stand-in check and are refused as a wrong password is. A name that
// could not be looked up is no verdict on the account, and could be root's: kAuthError,
// PAM not asked.
[[nodiscard]] ntshim::AuthResult checkPassword(const PasswordCheckSteps& steps, const std::string& name,
                                               const std::string& password);
// A change of password, its old one checked first: passes the same gate as
// checkPassword (root, an unknown name and an empty old password refused as a wrong old
// password after a stand-in check, a failed look-up kAuthError), then `change`.
[[nodiscard]] ntshim::AuthResult changePassword(const PasswordCheckSteps& steps, const std::string& name,
                                                const std::string& oldPassword, const std::string& newPassword);

}  // namespace signon
