#include "pages/framework/kvt_sign_key.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/kvt_sha256.h"
#include "kvt_config.h"
#include "ntshim/accounts/secret_wipe.h"
#include "ntshim/escapes/hex_text.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/registry/registry.h"
#include "ntshim/door/tree_access.h"

namespace kvt {
namespace {

constexpr size_t kMinSecret = 16;
constexpr size_t kMaxSecret = 4096;
constexpr size_t kHexLength = KvtSha256::kHexSize;  // the MAC is a SHA-256 digest

// Reads the secret. Refuses anything but a regular file of one name, reached through
// the door (ntshim/door/tree_access.h), that no one but its owner can read or write, so a
// secret left open to others is never trusted.
bool readSecret(std::string& secret) {
  secret.clear();
  tree_access::Refusal refusal;
  int fd = tree_access::openSingleLinkFile(signKeySecretPath(), O_RDONLY, refusal).release();
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
            st.st_size >= static_cast<off_t>(kMinSecret) &&
            st.st_size <= static_cast<off_t>(kMaxSecret);
  if (ok) {
    // Room for the most a read may take (the bound and the byte that shows a longer
    // file), so the secret is never copied to a larger string, which would leave it
    // behind unwiped.
    secret.reserve(kMaxSecret + 1);
    ok = ntshim::readToEnd(fd, secret, kMaxSecret) == 0 &&
         secret.size() == static_cast<size_t>(st.st_size);  // not one changing under us
  }
  ::close(fd);
  if (!ok) ntshim::wipeSecret(secret);
  return ok;
}

std::string signature(const std::string& secret, const std::string& user,
                      const std::string& seconds) {
  // The NUL keeps "ab"+"1" and "a"+"b1" apart.
  std::string message = user;
  message.push_back('\0');
  message += seconds;
  // Nettle: small and quick to load, which matters as every request is a new process.
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
  hmac_sha256_update(&context, message.size(), reinterpret_cast<const uint8_t*>(message.data()));
  uint8_t mac[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&context, sizeof mac, mac);
  ntshim::wipeSecret(&context, sizeof context);  // it holds the keyed inner and outer states
  std::string hex;
  ntshim::appendHex(hex, mac, sizeof mac);
  return hex;
}

}  // namespace

std::string signKeySecretPath() {
  const char* path = std::getenv("KVT_TAGKEY_FILE");
  if (path != nullptr && *path != '\0') return path;
  return KVT_INSTALL_PREFIX "/etc/kvt_tagkey";
}

unsigned long signKeyLifetime() {
  std::uint32_t value = 0;
  if (ntshim::regQueryDword(ntshim::kProductKey, "KeyLifetime", value) == ntshim::kRegOk &&
      value > 0) {
    return value;
  }
  return kDefaultKeyLifetime;
}

bool issueSignKey(const std::string& user, std::time_t now, std::string& key) {
  key.clear();
  std::string secret;
  if (now < 0 || !readSecret(secret)) return false;
  std::string seconds = std::to_string(static_cast<long long>(now));
  std::string mac = signature(secret, user, seconds);
  ntshim::wipeSecret(secret);
  if (mac.empty()) return false;
  key = seconds + "." + mac;
  return true;
}

SignKeyStatus verifySignKey(const std::string& key, const std::string& user, std::time_t now) {
  size_t dot = key.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 18 || key.size() != dot + 1 + kHexLength)
    return SignKeyStatus::kMalformed;
  for (size_t i = 0; i < dot; ++i)
    if (key[i] < '0' || key[i] > '9') return SignKeyStatus::kMalformed;
  if (!KvtSha256::isHex(std::string_view(key).substr(dot + 1))) return SignKeyStatus::kMalformed;
  std::string seconds = key.substr(0, dot);
  std::string secret;
  if (!readSecret(secret)) return SignKeyStatus::kNoSecret;
  std::string expected = signature(secret, user, seconds);
  ntshim::wipeSecret(secret);
  if (expected.size() != kHexLength ||
      !nettle_memeql_sec(expected.data(), key.data() + dot + 1, kHexLength)) {
    return SignKeyStatus::kBadSignature;
  }
  long long issued = std::stoll(seconds);
  long long current = static_cast<long long>(now);
  if (issued > current + kKeyClockSkew) return SignKeyStatus::kExpired;
  if (current - issued > static_cast<long long>(signKeyLifetime())) return SignKeyStatus::kExpired;
  return SignKeyStatus::kValid;
}

}  // namespace kvt
