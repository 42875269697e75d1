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

// The setting of the system's hashes: the first account in the shadow file with a
// hash of a method crypt(3) names ("$id$..."), as the system's password tool made it.
std::string systemSetting() {
  static std::mutex mutex;  // getspent is not reentrant
  std::lock_guard lock(mutex);
  std::string setting;
  setspent();
  while (const spwd* entry = getspent()) {
    if (entry->sp_pwdp != nullptr && entry->sp_pwdp[0] == '$') {
      setting = entry->sp_pwdp;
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
  hash_ = hashed(password, systemSetting());
  ntshim::wipeSecret(password);
}

const StandInHash& StandInHash::system() {
  static const StandInHash standIn;
  return standIn;
}

bool StandInHash::spend(const std::string& password) const {
  if (hash_.empty()) return false;
  return !hashed(password, hash_).empty();
}

CheckPath systemCheckPath(const std::string& service) {
  CheckPath path;
  path.find = [](const std::string& name) {
    ntshim::AccountInfo info;
    return ntshim::findAccount(ntshim::stripDomain(name), info);
  };
  path.authenticate = [service](const std::string& name, const std::string& password) {
    return ntshim::authenticate(service, name, password);
  };
  path.standIn = [](const std::string& password) {
    if (!StandInHash::system().spend(password)) {
      // No hash could be made: the check costs less, and says nothing else.
    }
  };
  return path;
}

ntshim::AuthResult checkPassword(const CheckPath& path, const std::string& name, const std::string& password) {
  if (password.empty() || path.find(name) == ntshim::Lookup::kNotFound) {
    path.standIn(password);
    return ntshim::kAuthBadPassword;
  }
  return path.authenticate(name, password);
}

}  // namespace signon
