// Wiping a secret (secret_wipe.h): nothing of it stays in the string's storage, what an
// earlier, longer value left past the end included.
#include "ntshim/accounts/secret_wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace ntshim {
namespace {

TEST(SecretWipe, TheWholeStorageIsZeroAndTheStringEmpty) {
  std::string secret(100, 's');
  secret.resize(10);  // the other 90 bytes stay in the storage
  const char* const storage = secret.data();
  const std::size_t room = secret.capacity();
  wipeSecret(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), storage);
  for (std::size_t i = 0; i < room; ++i) EXPECT_EQ(storage[i], '\0') << i;
}

TEST(SecretWipe, ABufferIsZero) {
  char key[] = "not to be kept";
  wipeSecret(key, sizeof key);
  for (const char c : key) EXPECT_EQ(c, '\0');
}

}  // namespace
}  // namespace ntshim
