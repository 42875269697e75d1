// The device cookie: what a browser that signed on holds and a guesser does not. A
// successful sign-on from a browser that shows no valid cookie for its account is
// given one (`issue`): a random device id, the account and when it was issued, signed
// with a keyed hash (signon::KeyedHash, its key drawn at start and never stored, so a
// restart of the service ends every cookie; the browser is then given a new one at
// its next sign-on). A sign-on that shows a valid cookie for its account (`verify`)
// is counted as that device's (signon::ClientAddress::device), apart from its
// address's untrusted sign-ons: guessers of the account at the same address, who
// have no such cookie, neither make the owner wait its turn behind their guesses nor
// fill its bound of waiting sign-ons. A cookie for another account, one past its
// lifetime or one whose signature fails counts for nothing; the sign-on is then its
// address's as any other. What the device itself fails counts against the device and
// the account, as at an address.
//
// lighttpd takes nothing but Variable-* headers of an authorizer's 200 (a Set-Cookie
// there is dropped), and passes any other answer to the client as it stands: so the
// cookie goes out on a 307 back to the same page (`wantsCookie` says when), and the
// browser asks again with it.
//
// Used by the service's event thread alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signon/signon_keyed_hash.h"

namespace webauth {

class DeviceCookies {
 public:
  using DeviceId = std::array<std::uint8_t, 16>;
  static constexpr std::string_view kName = "kvtdevice";

  explicit DeviceCookies(long long lifetimeMs) : lifetimeMs_(lifetimeMs) {}

  // A new cookie's value for a device that signed `account` on at `nowMs`.
  [[nodiscard]] std::string issue(const std::string& account, long long nowMs) const;
  // The device whose cookie the request's Cookie header (`cookieHeader`, as the web
  // server passes it: "a=1; kvtdevice=...") shows for `account`, if one is valid at
  // `nowMs`; none for no cookie, another account's, an old or a forged one.
  [[nodiscard]] std::optional<DeviceId> verify(std::string_view cookieHeader, const std::string& account,
                                               long long nowMs) const;
  // The Set-Cookie header's value for `value` (Secure over TLS).
  [[nodiscard]] std::string setCookie(const std::string& value, bool tls) const;
  [[nodiscard]] long long lifetimeMs() const { return lifetimeMs_; }

  // The value of cookie `name` in a Cookie header, "" when it has none.
  [[nodiscard]] static std::string_view find(std::string_view cookieHeader, std::string_view name);

 private:
  [[nodiscard]] signon::KeyedHash::Mac sign(const std::string& account, std::string_view idAndTime) const;

  const long long lifetimeMs_;
  signon::KeyedHash key_;
};

// Whether a request is a browser's page navigation (a GET or HEAD the browser means to
// show, by Sec-Fetch-Mode, or when it sends none, by an Accept that names HTML): the
// only requests answered with a redirect that carries the cookie, so that programs,
// forms and scripts that ask the pages are never redirected.
[[nodiscard]] bool isPageNavigation(std::string_view method, std::string_view fetchMode,
                                    std::string_view accept);

}  // namespace webauth
