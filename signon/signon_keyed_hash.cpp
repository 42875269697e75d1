/*
 * Each object draws its own key on construction and every hash it makes depends on that key, so
 * only hashes from the same object can usefully be compared.
 */
#include "signon/signon_keyed_hash.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "ntshim/accounts/secret_wipe.h"

namespace signon {

void drawRandom(void* out, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(bytes + got, size - got, 0);
    // Must come before the check below, which would otherwise turn an interrupting signal into a
    // throw.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes from the kernel for a sign-on key");
    got += static_cast<std::size_t>(n);
  }
}

KeyedHash::KeyedHash() { drawRandom(key_.data(), key_.size()); }

KeyedHash::~KeyedHash() { ntshim::wipeSecret(key_.data(), key_.size()); }

KeyedHash::Mac KeyedHash::of(std::initializer_list<std::string_view> texts) const {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key_.size(), key_.data());
  for (std::string_view text : texts) {
    // The texts "bo" and "bbob" go in as "2:bo4:bbob", but "bob" and "bob" as "3:bob3:bob".
    const std::string length = std::to_string(text.size()) + ":";
    hmac_sha256_update(&context, length.size(), reinterpret_cast<const std::uint8_t*>(length.data()));
    hmac_sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  }
  Mac mac;
  hmac_sha256_digest(&context, mac.size(), mac.data());
  // The context holds state derived from the key, so it is wiped as the key is.
  ntshim::wipeSecret(&context, sizeof context);
  return mac;
}

bool KeyedHash::same(const Mac& a, const Mac& b) {
  return nettle_memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace signon
