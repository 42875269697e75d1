/*
 * Pins the wire format to literal bytes and numbers, so that a change to the keystream, the string
 * splitting or a header layout shows up as a failed comparison. The keystream is checked by known
 * states, by its raw output and by a round trip. Batches are compared with the output of
 * `buildReply`, which ties the two ways of building a reply to the same layout. No socket is
 * opened here; `send` is not exercised.
 */
#include "loginsvc/tll_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tlld {
namespace {

TEST(Keystream, ParkMillerStatesFromSeedOne) {
  // 16807 squared is 282475249, still below the modulus 2147483647, so only the third step has to
  // be reduced.
  EXPECT_EQ(nextKeyState(1), 16807u);
  EXPECT_EQ(nextKeyState(16807), 282475249u);
  EXPECT_EQ(nextKeyState(282475249), 1622650073u);
  // A state of 0 or a hostile seed never leaves the generator's range.
  EXPECT_EQ(nextKeyState(0), 2147483647u);
  // 0xFFFFFFFF is twice the modulus plus 1, so it steps as state 1 does, to 16807.
  EXPECT_LT(nextKeyState(0xFFFFFFFFu), 2147483648u);
}

TEST(Keystream, FirstBytesOfSeedOne) {
  // Zero input makes the output the keystream itself: the low bytes of states 0x41A7, 0x10D63AF1
  // and 0x60B7ACD9. The result is not checked, as the last byte 0xD9 is no NUL and counts as
  // corrupted.
  const std::uint8_t zeros[3] = {0, 0, 0};
  std::uint8_t out[3];
  descrambleUserData(3, out, zeros, 1);
  EXPECT_EQ(out[0], 0xA7);
  EXPECT_EQ(out[1], 0xF1);
  EXPECT_EQ(out[2], 0xD9);
}

TEST(Keystream, ScrambleThenDescrambleGivesThePlainData) {
  // The length is given because the text holds NULs; without it the string would end after "ann".
  const std::string text("ann\0secret\0new\0", 15);
  std::vector<std::uint8_t> data(text.begin(), text.end());
  scrambleUserData(data, 1765000000u);
  std::vector<std::uint8_t> plain(data.size());
  ASSERT_EQ(descrambleUserData(data.size(), plain.data(), data.data(), 1765000000u), 0);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
}

TEST(Keystream, LastPlainByteMustBeNul) {
  // The NULs in the middle do not help: the check looks at the last byte alone.
  std::vector<std::uint8_t> data{'a', 0, 0, 0, 'x'};
  scrambleUserData(data, 7);
  std::uint8_t plain[5];
  EXPECT_EQ(descrambleUserData(5, plain, data.data(), 7), kErrCorruptedData);
}

struct SplitCase {
  std::string data;
  bool scrambled;
  // 0 expects success. Any other value expects some fault, whose message number is not compared;
  // the strings of such a case are null and must not be read.
  int fault;
  const char* user;
  const char* password;
  const char* newPassword;
};

TEST(AuthData, SplitsAndChecksTerminators) {
  const SplitCase cases[] = {
      {std::string("a\0\0", 3), false, 0, "a", "", ""},
      {std::string("a\0\0", 3), true, 0 /*placeholder*/, "a", "", ""},
      {std::string("ann\0pw\0", 7), false, 0, "ann", "pw", ""},
      {std::string("ann\0pw\0new\0", 11), true, 0, "ann", "pw", "new"},
      {std::string("annpw", 5), false, 1, nullptr, nullptr, nullptr},
      {std::string("ann\0pw", 6), false, 2, nullptr, nullptr, nullptr},
      {std::string("ann\0pw\0new", 10), true, 2, nullptr, nullptr, nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const SplitCase& c = cases[i];
    AuthData out;
    int error = -1;
    const int fault = splitAuthData(reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                    c.data.size(), c.scrambled, out, &error);
    SCOPED_TRACE(i);
    if (i == 1) {
      // With a seed the three bytes "a", NUL, NUL lack the new password's NUL.
      EXPECT_NE(fault, 0);
      EXPECT_EQ(error, kErrCorruptedData);
      continue;
    }
    if (c.fault == 0) {
      EXPECT_EQ(fault, 0);
      EXPECT_EQ(out.user, c.user);
      EXPECT_EQ(out.password, c.password);
      EXPECT_EQ(out.newPassword, c.newPassword);
    } else {
      EXPECT_NE(fault, 0);
      EXPECT_EQ(error, kErrCorruptedData);
    }
  }
}

TEST(RequestHeader, RoundTripsInNetworkOrder) {
  std::uint8_t bytes[kRequestHeaderSize];
  // Four different bytes, so that a swap within a field or between the two fields is noticed.
  encodeRequestHeader({1, 2, 0x0102, 0x0304}, bytes);
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_EQ(bytes[3], 0x02);
  EXPECT_EQ(bytes[20], 0x03);
  EXPECT_EQ(bytes[21], 0x04);
  const RequestHeader h = parseRequestHeader(bytes);
  EXPECT_EQ(h.major, 1);
  EXPECT_EQ(h.minor, 2);
  EXPECT_EQ(h.clientId, 0x0102);
  EXPECT_EQ(h.dataLength, 0x0304);
}

TEST(Reply, HeaderCarriesTypeCodeAndBodyLength) {
  const auto r = buildReply(kReplyIdPosix, 1, {0, 0, 1, 0xF4, 0, 0, 0, 1});
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[0], kReplyIdPosix);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 8);
  EXPECT_EQ(buildReply(kReplyDone, 0, {}).size(), kReplyHeaderSize);
  // 0xFFFF is the longest body the length can state, giving a reply of 65539 bytes.
  EXPECT_EQ(buildReply(kReplyEnvSet, 1, std::vector<std::uint8_t>(0xFFFF, 'x')).size(), kReplyHeaderSize + 0xFFFF);
  // A body beyond the 16-bit length gives no reply, never one whose length is cut short.
  EXPECT_TRUE(buildReply(kReplyEnvSet, 1, std::vector<std::uint8_t>(0x10000, 'x')).empty());
}

}  // namespace
}  // namespace tlld

namespace tlld {
namespace {

// A request's replies are gathered into one block, each with its own header, in order.
TEST(Reply, BatchHoldsEachReplyInOrder) {
  ReplyBatch batch;
  // 500 is 0x01F4, hence the bytes 1, 0xF4 expected below. The three replies take 12, 13 and 4
  // bytes, 29 in all.
  ASSERT_EQ(batch.idPosix(500, 1), 0);
  ASSERT_EQ(batch.env(1, "USER", "bob"), 0);
  ASSERT_EQ(batch.done(), 0);
  std::vector<std::uint8_t> expected = buildReply(kReplyIdPosix, 1, {0, 0, 1, 0xF4, 0, 0, 0, 1});
  for (const auto& r : {buildReply(kReplyEnvSet, 1, {'U', 'S', 'E', 'R', 0, 'b', 'o', 'b', 0}),
                        buildReply(kReplyDone, 0, {})})
    expected.insert(expected.end(), r.begin(), r.end());
  EXPECT_EQ(batch.bytes(), expected);
  // A body beyond the 16-bit length is refused whole.
  const std::string huge(70000, 'x');
  // The body would be 2 bytes for "X" and 70001 for the value, 70003 against a limit of 65535.
  EXPECT_EQ(batch.env(1, "X", huge.c_str()), 3);
  EXPECT_EQ(batch.bytes(), expected);
}

}  // namespace
}  // namespace tlld
