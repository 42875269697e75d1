// Wiping a secret (a password, a key, a keyed hash's state) from memory as soon as it is
// no longer needed, so that what a process leaves behind (a core file, freed memory, a
// swapped page) holds as little of it as can be. The one place the wiping is done:
// glibc's explicit_bzero, which the compiler may not drop as a store nobody reads.
#pragma once

#include <cstddef>
#include <string>

namespace ntshim {

// Sets the n bytes at `bytes` to zero.
void wipeSecret(void* bytes, std::size_t n);
// Sets all the string's storage to zero (what an earlier, longer value left beyond its
// end as well), then empties it.
void wipeSecret(std::string& secret);

}  // namespace ntshim
