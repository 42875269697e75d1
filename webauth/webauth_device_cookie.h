// The device cookie: what a browser that signed on holds and a guesser does not. A
// successful sign-on from a browser that shows no valid cookie for its account is
// given one (`issue`): a device id that holds when it was issued, sealed (the time and
// random bytes as one AES block under a key drawn at start, so that the cookie shows no
// clock: the service's steady clock would tell anyone who signs on when it started),
// and the account, signed with a keyed hash (signon::KeyedHash, its key drawn at start
// too; neither key is stored, so a restart of the service ends every cookie; the
// browser is then given a new one at its next sign-on). A cookie of an older form
// (its time in the clear) counts for nothing and is replaced the same way. A sign-on
// that shows a valid cookie for its account (`verify`) is counted as that device's (signon::ClientAddress::device), apart from its
// address's untrusted sign-ons: guessers of the account at the same address, who
// have no such cookie, neither make the owner wait its turn behind their guesses nor
// fill its bound of waiting sign-ons. A cookie for another account, one past its
// lifetime or one whose signature fails counts for nothing; the sign-on is then its
// address's as any other. What the device itself fails counts against the device and
// the account, as at an address.
//
// lighttpd takes nothing but Variable-* headers of an authorizer's 200 (a Set-Cookie
// there is dropped) and gives them to the program as its environment: so the service
// hands the Set-Cookie header's value to the program as kDeviceCookieVariable, and
// the program sends it with its own answer (sendHttpHeader, foundation/kvt_http_answer.h),
// whatever the request's method. A client cannot put that variable there itself: the
// web server passes a request's headers as HTTP_*, never by their bare name.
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

// The program's environment variable that carries the Set-Cookie header's value from
// the service to the program (every answer of a page program carries it: foundation/kvt_http_answer.cpp).
inline constexpr char kDeviceCookieVariable[] = "KVT_SET_COOKIE";

class DeviceCookies {
 public:
  using DeviceId = std::array<std::uint8_t, 16>;
  static constexpr std::string_view kName = "kvtdevice";

  explicit DeviceCookies(long long lifetimeMs);  // draws the sealing key
  ~DeviceCookies();                               // wipes it
  DeviceCookies(const DeviceCookies&) = delete;
  DeviceCookies& operator=(const DeviceCookies&) = delete;

  // A new cookie's value for a device that signed `account` on at `nowMs`.
  [[nodiscard]] std::string issue(const std::string& account, long long nowMs) const;
  // The device whose cookie the request's Cookie header (`cookieHeader`, as the web
  // server passes it: "a=1; kvtdevice=...") shows for `account`, if one is valid at
  // `nowMs`, wherever it stands among cookies of the same name; none for no cookie,
  // another account's, an old or a forged one.
  [[nodiscard]] std::optional<DeviceId> verify(std::string_view cookieHeader, const std::string& account,
                                               long long nowMs) const;
  // The Set-Cookie header's value for `value` (Secure over TLS).
  [[nodiscard]] std::string setCookie(const std::string& value, bool tls) const;

  // The value of the first cookie `name` in a Cookie header, "" when it has none.
  [[nodiscard]] static std::string_view find(std::string_view cookieHeader, std::string_view name);

 private:
  // The value of the next cookie `name` in `header`, which is moved past it; none when
  // no more.
  [[nodiscard]] static std::optional<std::string_view> takeNext(std::string_view& header, std::string_view name);
  [[nodiscard]] std::optional<DeviceId> verifyValue(std::string_view value, const std::string& account,
                                                    long long nowMs) const;
  [[nodiscard]] signon::KeyedHash::Mac sign(const std::string& account, const DeviceId& sealed) const;

  const long long lifetimeMs_;
  signon::KeyedHash key_;
  std::array<std::uint8_t, 16> sealKey_{};  // AES-128's, for the issue time in the id
};

}  // namespace webauth
