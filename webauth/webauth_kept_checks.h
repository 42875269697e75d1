// Passwords checked lately, so that a series of pages costs one password check
// instead of one each. Kept per account: a keyed hash (signon::KeyedHash) of the password that last signed on, never the password,
// and when it was checked. A kept check holds for keepMs after the check: a changed
// password or a locked account counts once that has passed. Bounded to `most`
// accounts; when full, the oldest check gives way. Used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "signon/signon_keyed_hash.h"

namespace webauth {

class KeptChecks {
 public:
  KeptChecks(long long keepMs, std::size_t most);
  KeptChecks(const KeptChecks&) = delete;
  KeptChecks& operator=(const KeptChecks&) = delete;

  // Whether `password` is the one that signed `account` on less than keepMs before
  // `nowMs`; nothing when no check of the account is kept (nothing to compare with).
  // Every sign-on's comparison goes through its attempt (signon::SignOnHistory::compare).
  [[nodiscard]] std::optional<bool> compare(const std::string& account, const std::string& password,
                                            long long nowMs) const;
  // True when `password` signed `account` on less than keepMs before `nowMs`.
  bool holds(const std::string& account, const std::string& password, long long nowMs) const {
    return compare(account, password, nowMs).value_or(false);
  }
  // `password` signed `account` on at `nowMs`.
  void keep(const std::string& account, const std::string& password, long long nowMs);

  std::size_t size() const { return checks_.size(); }

 private:
  struct Check {
    signon::KeyedHash::Mac mac;
    long long checkedMs;
  };

  const long long keepMs_;
  const std::size_t most_;
  signon::KeyedHash hash_;
  std::unordered_map<std::string, Check> checks_;
};

}  // namespace webauth
