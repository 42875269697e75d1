#include "signon/signon_password_check.h"

#include <crypt.h>
#include <shadow.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "ntshim/accounts/secret_wipe.h"
#include "signon/signon_keyed_hash.h"

namespace signon {
namespace {

// The method and cost of a crypt(3) hash ("$id$[params$]salt$hash", or bcrypt's
// "$2b$cost$" then salt and hash in one), with a salt of its own, drawn by the crypt
// library for that method, in place of the hash's: nothing of the hash it was read
// from is kept but what any hash of that method and cost shows. "" when it is no
// such hash.
std::string methodAndCost(const std::string& hash) {
  const std::size_t method = hash.find('$', 1);
  const std::size_t last = hash.rfind('$');
  if (hash.size() < 4 || hash[0] != '$' || method == std::string::npos || last <= method) return "";
  // Where the hash's salt begins: after the field before the hash, or for bcrypt
  // after its cost.
  const std::size_t salt = hash[1] == '2' ? last + 1 : hash.rfind('$', last - 1) + 1;
  if (salt <= method || salt >= hash.size()) return "";
  char fresh[CRYPT_GENSALT_OUTPUT_SIZE];
  const std::string id = hash.substr(0, method + 1);
  if (crypt_gensalt_rn(id.c_str(), 0, nullptr, 0, fresh, sizeof fresh) == nullptr) return "";
  const std::string drawn = fresh;
  return hash.substr(0, salt) + drawn.substr(drawn.rfind('$') + 1);
}

// The setting of the system's hashes: the method and cost of the first account in the
// shadow file with a hash of a method crypt(3) names ("$id$..."), as the system's
// password tool made it, with a salt of its own; the crypt library's default when none
// is readable. The entry read is wiped from the copy taken of it.
std::string systemSetting() {
  static std::mutex mutex;  // getspent is not reentrant
  std::lock_guard lock(mutex);
  std::string setting;
  setspent();
  while (const spwd* entry = getspent()) {
    if (entry->sp_pwdp != nullptr && entry->sp_pwdp[0] == '$') {
      std::string hash = entry->sp_pwdp;
      setting = methodAndCost(hash);
      ntshim::wipeSecret(hash);
      break;
    }
  }
  endspent();
  if (setting.empty()) {
    char made[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, made, sizeof made) != nullptr) setting = made;
  }
  return setting;
}

// crypt(3) of `password` with `setting`; "" when it failed.
std::string hashed(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
  std::string result = out != nullptr && out[0] != '*' ? out : "";
  ntshim::wipeSecret(data.get(), sizeof *data);
  return result;
}

}  // namespace

std::string accountKey(const std::string& name) {
  std::string key = ntshim::stripDomain(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

StandInHash::StandInHash() {
  unsigned char random[24];
  drawRandom(random, sizeof random);
  std::string password;
  for (unsigned char c : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    password += hex;
  }
  ntshim::wipeSecret(random, sizeof random);
  // Kept: the hash of a password nobody knows, with the system's method and cost and
  // a salt of its own.
  hash_ = hashed(password, systemSetting());
  ntshim::wipeSecret(password);
}

const StandInHash& StandInHash::system() {
  static const StandInHash standIn;
  return standIn;
}

std::string StandInHash::settingLike(const std::string& hash) { return methodAndCost(hash); }

bool StandInHash::spend(const std::string& password) const {
  if (hash_.empty()) return false;
  return !hashed(password, hash_).empty();
}

PasswordCheckSteps systemCheckSteps(const std::string& service) {
  PasswordCheckSteps steps;
  steps.find = [](const std::string& name, uid_t& uid) {
    ntshim::AccountInfo info;
    const ntshim::Lookup found = ntshim::findAccount(ntshim::stripDomain(name), info);
    uid = info.uid;
    return found;
  };
  steps.authenticate = [service](const std::string& name, const std::string& password) {
    return ntshim::authenticate(service, name, password);
  };
  steps.change = [service](const std::string& name, const std::string& oldPassword, const std::string& newPassword) {
    return ntshim::changePassword(service, name, oldPassword, newPassword);
  };
  steps.standIn = [](const std::string& password) {
    // The name is refused whatever the stand-in did: when no hash could be made the
    // check only costs less, and there is nothing the refusal could do about it.
    (void)StandInHash::system().spend(password);
  };
  return steps;
}

namespace {

// What the gate in front of every comparison decides: kAuthOk when the password may be
// handed to PAM, else the answer (a wrong password after a stand-in check, or an
// error). The account is decided by the database's answer, by its uid, never by how
// the name is spelt.
[[nodiscard]] ntshim::AuthResult mayCompare(const PasswordCheckSteps& steps, const std::string& name,
                                            const std::string& password) {
  uid_t uid = 0;
  const ntshim::Lookup found = password.empty() ? ntshim::Lookup::kNotFound : steps.find(name, uid);
  if (found == ntshim::Lookup::kFailed) return ntshim::kAuthError;
  if (found == ntshim::Lookup::kNotFound || !signsOnWithPassword(uid)) {
    steps.standIn(password);
    return ntshim::kAuthBadPassword;
  }
  return ntshim::kAuthOk;
}

}  // namespace

ntshim::AuthResult checkPassword(const PasswordCheckSteps& steps, const std::string& name,
                                 const std::string& password) {
  if (const ntshim::AuthResult refused = mayCompare(steps, name, password); refused != ntshim::kAuthOk)
    return refused;
  return steps.authenticate(name, password);
}

ntshim::AuthResult changePassword(const PasswordCheckSteps& steps, const std::string& name,
                                  const std::string& oldPassword, const std::string& newPassword) {
  if (const ntshim::AuthResult refused = mayCompare(steps, name, oldPassword); refused != ntshim::kAuthOk)
    return refused;
  return steps.change(name, oldPassword, newPassword);
}

}  // namespace signon
