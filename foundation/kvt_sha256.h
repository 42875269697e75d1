// KvtSha256: the one SHA-256 digest of the system and its one spelling, 64 lowercase
// hex digits. The pages' fingerprint of what a form was shown from and the migration's
// record of what its runs wrote both take it. The hashing itself is Nettle's: small,
// well kept, and quick to load in a process that serves one request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nettle/sha2.h>

class KvtSha256 {
 public:
  static constexpr std::size_t kSize = SHA256_DIGEST_SIZE;
  static constexpr std::size_t kHexSize = 2 * kSize;
  using Bytes = std::array<std::uint8_t, kSize>;

  KvtSha256();
  KvtSha256& add(std::string_view bytes);
  KvtSha256& add(const Bytes& bytes);
  // Adds the bytes of the open file fd from where it stands to its end, read with
  // ntshim::readUpTo a bounded piece at a time; count (when given) receives how many
  // were added. 0, or the errno value of the read that failed.
  [[nodiscard]] int addFile(int fd, std::uint64_t* count = nullptr);
  // The digest of what was added; the object then starts again, empty.
  Bytes digest();
  // The digest as 64 lowercase hex digits.
  std::string hex();

  // The hex digest of bytes.
  static std::string hexOf(std::string_view bytes);
  // Whether text is such a hex digest.
  [[nodiscard]] static bool isHex(std::string_view text);

 private:
  sha256_ctx context;
};
