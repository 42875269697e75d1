/*
 * Makes and checks cookies that need no record of what was issued. `issue` packs the time and
 * random bytes into one block, encrypts it, signs the result together with the account and writes
 * both as 96 hex digits. `verify` cuts the Cookie header up with `takeNext` and hands each value
 * to `verifyValue`, which goes the other way: hex, signature, decryption, then age. Both keys live
 * in the object, so a cookie passes only with the object that issued it.
 */
#include "webauth/webauth_device_cookie.h"

#include <nettle/aes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ntshim/accounts/secret_wipe.h"

namespace webauth {
namespace {

// A cookie: the sealed device id (one AES block: the issue time, 8 bytes, and 8 random
// bytes), then the keyed hash of the account and that id. Whoever holds a cookie sees
// 16 bytes that differ for every cookie, whatever the time, and a signature.
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kMacBytes = 32;
constexpr std::size_t kCookieBytes = kIdBytes + kMacBytes;
// The id goes through the cipher as a single block without padding, so it must be exactly one
// block long, and the time must leave room in it for random bytes.
static_assert(kIdBytes == AES_BLOCK_SIZE && kTimeBytes < kIdBytes);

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

// Upper-case digits give -1: `hex` writes lower case alone, so a cookie has just one accepted
// spelling.
int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length is checked before anything is written, so `out` needs exactly `size` bytes. On false
// it may be partly filled and must not be used.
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

DeviceCookies::DeviceCookies(long long lifetimeMs) : lifetimeMs_(lifetimeMs) {
  signon::drawRandom(sealKey_.data(), sealKey_.size());
}

DeviceCookies::~DeviceCookies() { ntshim::wipeSecret(sealKey_.data(), sealKey_.size()); }

// Covers the encrypted id, not the plain one, so that `verifyValue` can check the signature before
// it decrypts. The view carries its length because the id may contain zero bytes.
signon::KeyedHash::Mac DeviceCookies::sign(const std::string& account, const DeviceId& sealed) const {
  return key_.of({"device", account, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size())});
}

std::string DeviceCookies::issue(const std::string& account, long long nowMs) const {
  DeviceId plain;
  const auto issued = static_cast<std::uint64_t>(nowMs);
  // Highest byte first, as `verifyValue` reads it back: 871611 (0xd4cbb) becomes 00 00 00 00 00 0d
  // 4c bb.
  for (std::size_t i = 0; i < kTimeBytes; ++i)
    plain[i] = static_cast<std::uint8_t>(issued >> (8 * (kTimeBytes - 1 - i)));
  // One block under one key always encrypts to the same result, so without these bytes two cookies
  // of the same millisecond would carry the same device id.
  signon::drawRandom(plain.data() + kTimeBytes, kIdBytes - kTimeBytes);
  aes128_ctx context;
  aes128_set_encrypt_key(&context, sealKey_.data());
  DeviceId sealed;
  aes128_encrypt(&context, sealed.size(), sealed.data(), plain.data());
  // The context holds the key schedule, which must not stay behind on the stack.
  ntshim::wipeSecret(&context, sizeof context);
  std::uint8_t cookie[kCookieBytes];
  std::copy(sealed.begin(), sealed.end(), cookie);
  const signon::KeyedHash::Mac mac = sign(account, sealed);
  std::memcpy(cookie + kIdBytes, mac.data(), kMacBytes);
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
  DeviceId sealed;
  std::copy(cookie, cookie + kIdBytes, sealed.begin());
  signon::KeyedHash::Mac shown;
  std::memcpy(shown.data(), cookie + kIdBytes, kMacBytes);
  // Only a cookie this service signed is opened: nothing else reaches the sealing key.
  if (!signon::KeyedHash::same(sign(account, sealed), shown)) return std::nullopt;
  aes128_ctx context;
  aes128_set_decrypt_key(&context, sealKey_.data());
  DeviceId plain;
  aes128_decrypt(&context, plain.size(), plain.data(), sealed.data());
  ntshim::wipeSecret(&context, sizeof context);
  std::uint64_t issued = 0;
  for (std::size_t i = 0; i < kTimeBytes; ++i) issued = issued << 8 | plain[i];
  const auto issuedMs = static_cast<long long>(issued);
  // A time later than now is refused first, so the age is never negative. The end of the lifetime
  // is excluded: with 1000 ms and an issue at 100, 1099 passes and 1100 does not.
  if (issuedMs > nowMs || nowMs - issuedMs >= lifetimeMs_) return std::nullopt;
  // The encrypted form is the device's id, so one cookie names the same device at every sign-on.
  return sealed;
}

std::string DeviceCookies::setCookie(const std::string& value, bool tls) const {
  // Max-Age is in seconds and rounds down: 1500 ms gives 1, and less than 1000 ms gives 0, which a
  // browser takes as expired.
  return std::string(kName) + "=" + value + "; Path=/; Max-Age=" + std::to_string(lifetimeMs_ / 1000) +
         "; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "");
}

std::optional<std::string_view> DeviceCookies::takeNext(std::string_view& header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view item = header.substr(0, end);
    // The header moves on before the item is judged, so `continue` reaches the next item and the
    // loop ends. The cap covers a last item with no semicolon after it.
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const std::size_t equals = item.find('=');
    // The whole name must match, up to the first equals sign; later ones belong to the value.
    if (equals == std::string_view::npos || item.substr(0, equals) != name) continue;
    std::string_view value = item.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

// An absent cookie and an empty one look alike here; `verify` calls `takeNext` itself, which tells
// them apart.
std::string_view DeviceCookies::find(std::string_view header, std::string_view name) {
  return takeNext(header, name).value_or(std::string_view());
}

}  // namespace webauth
