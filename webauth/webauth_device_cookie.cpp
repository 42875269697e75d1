#include "webauth/webauth_device_cookie.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace webauth {
namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kMacBytes = 32;
constexpr std::size_t kCookieBytes = kIdBytes + kTimeBytes + kMacBytes;

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unhex(std::string_view text, std::uint8_t* out, std::size_t size) {
  if (text.size() != size * 2) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = digitOf(text[2 * i]);
    const int low = digitOf(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

signon::KeyedHash::Mac DeviceCookies::sign(const std::string& account, std::string_view idAndTime) const {
  return key_.of({"device", account, idAndTime});
}

std::string DeviceCookies::issue(const std::string& account, long long nowMs) const {
  std::uint8_t cookie[kCookieBytes];
  signon::drawRandom(cookie, kIdBytes);
  const auto issued = static_cast<std::uint64_t>(nowMs);
  for (std::size_t i = 0; i < kTimeBytes; ++i)
    cookie[kIdBytes + i] = static_cast<std::uint8_t>(issued >> (8 * (kTimeBytes - 1 - i)));
  const signon::KeyedHash::Mac mac =
      sign(account, std::string_view(reinterpret_cast<const char*>(cookie), kIdBytes + kTimeBytes));
  std::memcpy(cookie + kIdBytes + kTimeBytes, mac.data(), kMacBytes);
  return hex(cookie, sizeof cookie);
}

std::optional<DeviceCookies::DeviceId> DeviceCookies::verify(std::string_view cookieHeader,
                                                             const std::string& account,
                                                             long long nowMs) const {
  // Every cookie of the name is tried, wherever it stands: cookies are not kept apart
  // by port, so another service of the host may have set one of the same name.
  while (const std::optional<std::string_view> value = takeNext(cookieHeader, kName))
    if (auto device = verifyValue(*value, account, nowMs)) return device;
  return std::nullopt;
}

std::optional<DeviceCookies::DeviceId> DeviceCookies::verifyValue(std::string_view value, const std::string& account,
                                                                  long long nowMs) const {
  std::uint8_t cookie[kCookieBytes];
  if (!unhex(value, cookie, sizeof cookie)) return std::nullopt;
  std::uint64_t issued = 0;
  for (std::size_t i = 0; i < kTimeBytes; ++i) issued = issued << 8 | cookie[kIdBytes + i];
  signon::KeyedHash::Mac shown;
  std::memcpy(shown.data(), cookie + kIdBytes + kTimeBytes, kMacBytes);
  const signon::KeyedHash::Mac mac =
      sign(account, std::string_view(reinterpret_cast<const char*>(cookie), kIdBytes + kTimeBytes));
  if (!signon::KeyedHash::same(mac, shown)) return std::nullopt;
  const auto issuedMs = static_cast<long long>(issued);
  if (issuedMs > nowMs || nowMs - issuedMs >= lifetimeMs_) return std::nullopt;
  DeviceId id;
  std::copy(cookie, cookie + kIdBytes, id.begin());
  return id;
}

std::string DeviceCookies::setCookie(const std::string& value, bool tls) const {
  return std::string(kName) + "=" + value + "; Path=/; Max-Age=" + std::to_string(lifetimeMs_ / 1000) +
         "; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "");
}

std::optional<std::string_view> DeviceCookies::takeNext(std::string_view& header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view item = header.substr(0, end);
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || item.substr(0, equals) != name) continue;
    std::string_view value = item.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

std::string_view DeviceCookies::find(std::string_view header, std::string_view name) {
  return takeNext(header, name).value_or(std::string_view());
}

}  // namespace webauth
