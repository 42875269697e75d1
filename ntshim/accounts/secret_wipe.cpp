// Wiping secrets (secret_wipe.h).
#include "ntshim/accounts/secret_wipe.h"

#include <string.h>

namespace ntshim {

void wipeSecret(void* bytes, std::size_t n) {
  if (n > 0) ::explicit_bzero(bytes, n);
}

void wipeSecret(std::string& secret) {
  // Within its capacity a string never moves: the bytes past its end are its own.
  secret.resize(secret.capacity());
  wipeSecret(secret.data(), secret.size());
  secret.clear();
}

}  // namespace ntshim
