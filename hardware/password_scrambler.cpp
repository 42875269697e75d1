/*
 * Turns a short password into its stored text and back, one byte at a time. Encoding adds the
 * position's adjustment, rotates right and toggles; decoding undoes these steps in reverse order.
 * Both directions take adjustment and rotation from the same two position functions, so they stay
 * in step only as long as neither uses values of its own.
 */
#include "hardware/password_scrambler.h"

#include <cstring>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_trace.h"
#include "ntshim/escapes/hex_text.h"

namespace {

// Every constant of the stored form lives here. Changing any of them makes every
// password stored by an earlier build unreadable; the known answers in the tests pin
// them.
constexpr char kMarker = 'K';
constexpr unsigned char kToggleMask = 0xA5;
constexpr unsigned char kAdjustments[kMaxPlainPasswordLength] = {
    0x3B, 0x91, 0x0E, 0xC7, 0x52, 0xE8, 0x2D, 0x76, 0xAF, 0x14, 0x63, 0xD9, 0x48, 0xB2, 0x05, 0x9C};
constexpr int kShiftConstant = 43;
constexpr int kShiftModulus = 7;
constexpr int kShiftOffset = 1;
static_assert(kShiftOffset >= 0 && kShiftOffset + kShiftModulus - 1 <= 8,
              "a rotation must stay within the byte");

constexpr std::uint16_t kUnit = 0x2F;

// The cast drops the bits that the left shift pushes above the byte. The shift must be from 1 to
// 7.
unsigned char rotateRight(unsigned char c, int s) {
  return static_cast<unsigned char>((c >> s) | (c << (8 - s)));
}

unsigned char rotateLeft(unsigned char c, int s) {
  return static_cast<unsigned char>((c << s) | (c >> (8 - s)));
}

}  // namespace

char ToggleBit(char c) { return static_cast<char>(static_cast<unsigned char>(c) ^ kToggleMask); }

unsigned char GetAdjustmentByIndex(int index) {
  if (index < 0 || index >= kMaxPlainPasswordLength) return 0;
  return kAdjustments[index];
}

int GetShiftByIndex(int index) {
  // At position 0 the adjustment is 0x3B, or 59: (59 + 43) % 7 + 1 gives a rotation of 5.
  return (GetAdjustmentByIndex(index) + kShiftConstant) % kShiftModulus + kShiftOffset;
}

int EncodePassword(char* plain, char* out) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kUnit, 1));
  // Cleared before the input is read, so the two areas must not overlap.
  out[0] = '\0';
  // Looking one byte past the limit tells a text of exactly 16 bytes from a longer one.
  const std::size_t n = strnlen(plain, kMaxPlainPasswordLength + 1);
  if (n > static_cast<std::size_t>(kMaxPlainPasswordLength)) return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int pos = static_cast<int>(i);
    unsigned char c = static_cast<unsigned char>(plain[i]);
    // The sum wraps at 256. For "a" at position 0, 0x61 + 0x3B is 0x9C, rotated right by 5 it is
    // 0xE4, and toggled with 0xA5 it is 0x41, stored as "K41".
    c = static_cast<unsigned char>(c + GetAdjustmentByIndex(pos));
    c = rotateRight(c, GetShiftByIndex(pos));
    c = static_cast<unsigned char>(ToggleBit(static_cast<char>(c)));
    out[3 * i] = kMarker;
    ntshim::hexByte(c, &out[3 * i + 1], ntshim::HexCase::kUpper);
  }
  out[3 * n] = '\0';
  return 1;
}

int DecodePassword(char* scrambled, char* out) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kUnit, 2));
  out[0] = '\0';
  const std::size_t n = strnlen(scrambled, kMaxScrambledPasswordLength + 1);
  // A length divisible by 3 guarantees that both digits of each triple lie inside the text.
  if (n > static_cast<std::size_t>(kMaxScrambledPasswordLength) || n % 3 != 0) return 0;
  for (std::size_t p = 0; p < n; p += 3) {
    // The digits are upper-case, as the scrambler writes them.
    const int byte = ntshim::hexPairValue(scrambled[p + 1], scrambled[p + 2], ntshim::HexCase::kUpper);
    // Earlier triples may already have been written to out, so it is emptied again.
    if (byte < 0) {
      out[0] = '\0';
      return 0;
    }
    const int pos = static_cast<int>(p / 3);
    unsigned char b = static_cast<unsigned char>(byte);
    b = static_cast<unsigned char>(ToggleBit(static_cast<char>(b)));
    b = rotateLeft(b, GetShiftByIndex(pos));
    // The subtraction wraps back what the addition wrapped: 0x9C - 0x3B gives 0x61 again.
    out[pos] = static_cast<char>(b - GetAdjustmentByIndex(pos));
  }
  out[n / 3] = '\0';
  return 1;
}
