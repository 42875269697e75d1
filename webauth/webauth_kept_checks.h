// Passwords checked lately, so that a series of pages costs one password check
// instead of one each. Kept per account: a keyed hash (HMAC-SHA256 under a key drawn
// at start and never stored) of the password that last signed on, never the password,
// and when it was checked. A kept check holds for keepMs after the check: a changed
// password or a locked account counts once that has passed. Bounded to `most`
// accounts; when full, the oldest check gives way. Used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace webauth {

class KeptChecks {
 public:
  KeptChecks(long long keepMs, std::size_t most);
  ~KeptChecks();
  KeptChecks(const KeptChecks&) = delete;
  KeptChecks& operator=(const KeptChecks&) = delete;

  // True when `password` signed `account` on less than keepMs before `nowMs`.
  bool holds(const std::string& account, const std::string& password, long long nowMs) const;
  // `password` signed `account` on at `nowMs`.
  void keep(const std::string& account, const std::string& password, long long nowMs);
  // What was kept of `account` no longer holds (its password was refused).
  void forget(const std::string& account) { checks_.erase(account); }

  std::size_t size() const { return checks_.size(); }

 private:
  using Mac = std::array<std::uint8_t, 32>;
  struct Check {
    Mac mac;
    long long checkedMs;
  };
  Mac macOf(const std::string& account, const std::string& password) const;

  const long long keepMs_;
  const std::size_t most_;
  std::array<std::uint8_t, 32> key_{};
  std::unordered_map<std::string, Check> checks_;
};

}  // namespace webauth
