/*
 * Computes SHA-256 over bytes handed in from memory or from an open file, and spells the result as
 * hex. Each add feeds the same running context, so how the input is split makes no difference, and
 * taking the digest leaves the context fresh for the next input.
 */
#include "foundation/kvt_sha256.h"

#include "ntshim/escapes/hex_text.h"
#include "ntshim/reading/descriptor_read.h"

KvtSha256::KvtSha256() { sha256_init(&context); }

KvtSha256& KvtSha256::add(std::string_view bytes) {
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return *this;
}

KvtSha256& KvtSha256::add(const Bytes& bytes) {
  sha256_update(&context, bytes.size(), bytes.data());
  return *this;
}

int KvtSha256::addFile(int fd, std::uint64_t* count) {
  // A piece at a time: a file to copy may be larger than is worth holding whole.
  constexpr std::size_t kPiece = 65536;
  std::string piece;
  std::uint64_t total = 0;
  for (;;) {
    piece.clear();
    const int err = ntshim::readUpTo(fd, piece, kPiece);
    add(piece);
    total += piece.size();
    // The bytes read before a failure are already in the context, and count is left unwritten.
    if (err != 0) return err;
    // A short piece means the end of the file; a file of exactly 65536 bytes takes a second, empty
    // pass to find it.
    if (piece.size() < kPiece) break;
  }
  if (count != nullptr) *count = total;
  return 0;
}

KvtSha256::Bytes KvtSha256::digest() {
  Bytes out{};
  sha256_digest(&context, out.size(), out.data());
  return out;
}

std::string KvtSha256::hex() {
  const Bytes bytes = digest();
  std::string out;
  ntshim::appendHex(out, bytes.data(), bytes.size());
  return out;
}

std::string KvtSha256::hexOf(std::string_view bytes) { return KvtSha256().add(bytes).hex(); }

bool KvtSha256::isHex(std::string_view text) {
  if (text.size() != kHexSize) return false;
  for (const char c : text) {
    if (ntshim::hexDigitValue(c, ntshim::HexCase::kLower) < 0) return false;
  }
  return true;
}
