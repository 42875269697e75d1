#include "foundation/kvt_sha256.h"

#include "ntshim/sysfiles/settings_text.h"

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
    const int err = ntshim::readToEnd(fd, piece, kPiece);
    add(piece);
    total += piece.size();
    if (err != 0) return err;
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
  static const char kDigits[] = "0123456789abcdef";
  const Bytes bytes = digest();
  std::string out;
  out.reserve(kHexSize);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string KvtSha256::hexOf(std::string_view bytes) { return KvtSha256().add(bytes).hex(); }

bool KvtSha256::isHex(std::string_view text) {
  if (text.size() != kHexSize) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
