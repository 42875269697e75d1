// How both sign-on services see a sign-on's name and check its password, so that
// neither the count nor the time of an answer tells one spelling or one name from
// another:
// - a sign-on counts under the name the check will use (`accountKey`): a "DOMAIN\" or
//   "DOMAIN/" prefix taken off, and folded to lower case, so "d\bob", "x/Bob" and
//   "bob" are one account to the back-off, the bounds and the log;
// - a name the account database does not know (or, at tlld, one outside the user
//   group) costs what a real one costs: a check against a stand-in hash of the
//   system's method and cost (`StandInHash`), made with the system's crypt(3), where
//   PAM would refuse at once without hashing anything.
#pragma once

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
  std::function<ntshim::Lookup(const std::string& name)> find;
  std::function<ntshim::AuthResult(const std::string& name, const std::string& password)> authenticate;
  std::function<void(const std::string& password)> standIn;
};

// The system's: the account database through NSS, PAM's `service`, the stand-in hash.
PasswordCheckSteps systemCheckSteps(const std::string& service);

// A name the database knows (or that could not be looked up) goes to `authenticate`;
// an unknown one, and an empty password (which PAM refuses unhashed), cost a stand-in
// check and are refused as a wrong password is.
[[nodiscard]] ntshim::AuthResult checkPassword(const PasswordCheckSteps& steps, const std::string& name,
                                               const std::string& password);

}  // namespace signon
