// The keyed hash both sign-on services keep of a password (and the history of its
// counters' keys): HMAC-SHA256 under a key drawn at start from the kernel's random
// source, never stored, and wiped when the hash goes. Several texts are hashed each
// after its length, so that no other texts give the same hash ("bo" and "bbob" is
// not "bob" and "bob").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace signon {

// Fills `out` with bytes of the kernel's random source, however many calls that takes
// (a call cut short by a signal goes on); throws std::runtime_error when it gives none.
void drawRandom(void* out, std::size_t size);

class KeyedHash {
 public:
  using Mac = std::array<std::uint8_t, 32>;

  KeyedHash();  // draws the key (drawRandom)
  ~KeyedHash();
  KeyedHash(const KeyedHash&) = delete;
  KeyedHash& operator=(const KeyedHash&) = delete;

  Mac of(std::initializer_list<std::string_view> texts) const;

  // Compared in a time that does not depend on where they differ.
  [[nodiscard]] static bool same(const Mac& a, const Mac& b);

 private:
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace signon
