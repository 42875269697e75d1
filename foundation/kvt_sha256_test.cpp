#include "foundation/kvt_sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The digest of a file read in pieces is that of its bytes whole, and a known vector
// spells as every record and form holds it.
TEST(KvtSha256Test, FileAndBytesGiveOneSpelling) {
  EXPECT_EQ(KvtSha256::hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string bytes(200000, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fflush(file), 0);
  ASSERT_EQ(::lseek(fileno(file), 0, SEEK_SET), 0);
  KvtSha256 sha;
  std::uint64_t count = 0;
  ASSERT_EQ(sha.addFile(fileno(file), &count), 0);
  EXPECT_EQ(count, bytes.size());
  const std::string hex = sha.hex();
  EXPECT_EQ(hex, KvtSha256::hexOf(bytes));
  EXPECT_TRUE(KvtSha256::isHex(hex));
  EXPECT_FALSE(KvtSha256::isHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  std::fclose(file);
}

}  // namespace
