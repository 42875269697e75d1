// The sign-on state that arrives with every request: the Basic credentials'
// Base64 ("KVT_AUTH_STRING") and the signed key "KVT_TAG_KEY".
// Input lines: Base64 text, key, user name.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "pages/framework/kvt_accounts.h"
#include "pages/framework/kvt_sign_key.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A secret of the install step's kind, and a registry without "KeyLifetime".
  std::string secret = kvt_fuzz::writeScratchFile("kvt_tagkey", "0123456789abcdef0123456789abcdef");
  chmod(secret.c_str(), 0600);
  setenv("KVT_TAGKEY_FILE", secret.c_str(), 1);
  setenv("KVT_REGISTRY", (kvt_fuzz::scratchDir() + "/no_registry.ini").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = kvt_fuzz::splitInput(data, size, 3);
  const std::string& base64 = parts[0];
  const std::string& key = parts[1];
  const std::string& user = parts[2];

  // Output arrays of exactly the size the decoder is told, so a write past it shows.
  for (int outSize : {1, 3, 64}) {
    auto out = std::make_unique<unsigned char[]>(static_cast<std::size_t>(outSize));
    int n = decodeBase64(base64.c_str(), out.get(), outSize);
    if (n < 0 || n > outSize) __builtin_trap();
  }

  const std::time_t now = 1700000000;
  kvt::verifySignKey(key, user, now);
  // A key issued for this user at a posted time must verify, and only for that user.
  std::string issued;
  if (kvt::issueSignKey(user, now, issued)) {
    if (kvt::verifySignKey(issued, user, now) != kvt::SignKeyStatus::kValid) __builtin_trap();
    if (kvt::verifySignKey(issued, user + "x", now) == kvt::SignKeyStatus::kValid) __builtin_trap();
  }
  return 0;
}
