// The scrambler of the stored terminal password ("unit-global-password").
//
// The hardware preference files never hold the unit password as plain text: each
// plain byte becomes a triple of the marker character and two upper-case hexadecimal
// digits of the byte, scrambled by its position (an added adjustment, a rotation and
// a toggle mask). This is scrambling, not encryption: every server scrambles a given
// password the same way and anyone holding this code can undo it. The terminals read
// the same form, so it cannot be keyed per installation.
//
// The functions work on the bare text; the page adds and checks the marker
// "<ENCODED>" in front. Plain texts hold at most 16 bytes (any values 0..255), scrambled
// texts at most 48 characters. The caller owns both areas: 49 bytes for a scrambled
// output, 17 for a plain one.
#pragma once

#include <cstdint>

inline constexpr int kMaxPlainPasswordLength = 16;
inline constexpr int kMaxScrambledPasswordLength = 3 * kMaxPlainPasswordLength;

// Scrambles the NUL-terminated plain text into out (3 characters per byte, then a
// NUL). Returns 1; 0 for a text longer than 16 bytes, when out holds the empty text.
int EncodePassword(char* plain, char* out);

// Unscrambles the NUL-terminated scrambled text into out (one byte per triple, then a
// NUL). Returns 1; 0 when the text is longer than 48 characters, its length is not a
// multiple of 3 or a digit position holds anything but "0123456789ABCDEF", when out
// holds the empty text. Never reads past the text's NUL.
int DecodePassword(char* scrambled, char* out);

// The byte exclusive-or the toggle mask.
char ToggleBit(char c);
// The adjustment added to the byte at a 0-based position (positions 0..15; others 0).
unsigned char GetAdjustmentByIndex(int index);
// The rotation of the byte at a 0-based position, from 1 to 7 bits.
int GetShiftByIndex(int index);
