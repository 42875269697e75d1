// KvtPlatformString is the platform string class that KVTString hands its
// character-aware operations to: DBCS-aware searches and strips, case mapping,
// justification, overlay, character tests and numeric conversions. It owns its
// bytes (a std::string underneath) and may hold NUL bytes.
//
// DBCS mode is one process-wide switch kept here. The form reader turns it on
// when the request's locale is a double-byte one (JA_JP, KO_KR, ZH_TW, ZH_CN);
// nothing turns it off again. While it is on, characters are stepped with the
// current C locale's mblen, so a match never begins inside a double-byte
// character; an invalid sequence is stepped over one byte at a time.
//
// Positions are 1-based and 0 means "not found", as in KVTString.
#ifndef KVT_FOUNDATION_KVT_PLATFORM_STRING_H_
#define KVT_FOUNDATION_KVT_PLATFORM_STRING_H_

#include <string>

class KvtPlatformString {
 public:
  KvtPlatformString() = default;
  KvtPlatformString(const char* text);                  // NOLINT: implicit by design
  KvtPlatformString(const char* bytes, unsigned length);
  explicit KvtPlatformString(const std::string& bytes) : value_(bytes) {}
  explicit KvtPlatformString(int number);
  explicit KvtPlatformString(long number);

  // The process-wide DBCS switch. setDBCSMode(1) turns it on.
  static void setDBCSMode(int on);
  static int isDBCSMode();
  // Byte length of the multibyte character at p (at most avail bytes) by the
  // current locale; an invalid or truncated sequence and a NUL count as one byte,
  // so every walk over a text advances.
  static unsigned charLengthAt(const char* p, unsigned avail);

  unsigned length() const { return static_cast<unsigned>(value_.size()); }
  const char* data() const { return value_.data(); }
  const char* c_str() const { return value_.c_str(); }
  const std::string& str() const { return value_; }
  std::string& str() { return value_; }

  bool operator==(const KvtPlatformString& other) const { return value_ == other.value_; }

  // Searches (character-aware in DBCS mode).
  unsigned indexOf(const char* text, unsigned textLength, unsigned start) const;
  unsigned indexOf(char c, unsigned start) const;
  unsigned indexOfAnyOf(const char* set, unsigned setLength, unsigned start) const;
  // Last match that begins at or before start (start cut to the length).
  unsigned lastIndexOf(const char* text, unsigned textLength, unsigned start) const;
  unsigned lastIndexOf(char c, unsigned start) const;
  // Last position at or before start whose character is not in the set.
  unsigned lastIndexOfAnyBut(const char* set, unsigned setLength, unsigned start) const;

  KvtPlatformString& stripLeading(char c);
  KvtPlatformString& stripTrailing(char c);
  KvtPlatformString& upperCase();
  KvtPlatformString& lowerCase();
  KvtPlatformString& leftJustify(unsigned n, char pad = ' ');
  // Overwrites from the 1-based position; a gap before it is filled with pad.
  KvtPlatformString& overlayWith(const char* text, unsigned textLength, unsigned pos = 1,
                                 char pad = ' ');
  KvtPlatformString& d2c();

  int isDigits() const;
  int isAlphabetic() const;
  int asInt() const;
  unsigned asUnsigned() const;
  double asDouble() const;

  // Byte length of the character at the 0-based offset: 1 outside DBCS mode,
  // else mblen's answer, with 1 for an invalid sequence and 1 for a NUL.
  unsigned charLengthAt(unsigned offset) const;

 private:
  std::string value_;
};

#endif  // KVT_FOUNDATION_KVT_PLATFORM_STRING_H_
