#include "ntshim/accounts/secret_wipe.h"
#include "webauth/webauth_kept_checks.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace webauth {

KeptChecks::KeptChecks(long long keepMs, std::size_t most) : keepMs_(keepMs), most_(most) {
  if (getrandom(key_.data(), key_.size(), 0) != static_cast<ssize_t>(key_.size()))
    throw std::runtime_error("no random key for the kept checks");
}

KeptChecks::~KeptChecks() { ntshim::wipeSecret(key_.data(), key_.size()); }

KeptChecks::Mac KeptChecks::macOf(const std::string& account, const std::string& password) const {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key_.size(), key_.data());
  // The name's length first, so that no other name and password give the same text.
  const std::string length = std::to_string(account.size()) + ":";
  hmac_sha256_update(&context, length.size(), reinterpret_cast<const std::uint8_t*>(length.data()));
  hmac_sha256_update(&context, account.size(), reinterpret_cast<const std::uint8_t*>(account.data()));
  hmac_sha256_update(&context, password.size(), reinterpret_cast<const std::uint8_t*>(password.data()));
  Mac mac;
  hmac_sha256_digest(&context, mac.size(), mac.data());
  ntshim::wipeSecret(&context, sizeof context);
  return mac;
}

bool KeptChecks::holds(const std::string& account, const std::string& password,
                       long long nowMs) const {
  const auto it = checks_.find(account);
  if (it == checks_.end() || nowMs - it->second.checkedMs >= keepMs_) return false;
  const Mac mac = macOf(account, password);
  return nettle_memeql_sec(mac.data(), it->second.mac.data(), mac.size()) != 0;
}

void KeptChecks::keep(const std::string& account, const std::string& password, long long nowMs) {
  if (keepMs_ <= 0) return;
  if (!checks_.contains(account) && checks_.size() >= most_) {
    std::erase_if(checks_, [&](const auto& c) { return nowMs - c.second.checkedMs >= keepMs_; });
    if (checks_.size() >= most_)
      checks_.erase(std::min_element(checks_.begin(), checks_.end(), [](const auto& a, const auto& b) {
        return a.second.checkedMs < b.second.checkedMs;
      }));
  }
  checks_.insert_or_assign(account, Check{macOf(account, password), nowMs});
}

}  // namespace webauth
