// KVTString is the system's byte string: form fields, file text, paths,
// message parameters and template text are all KVTStrings. It owns its buffer,
// may hold NUL bytes, counts positions from 1 and reports "not found" as 0.
//
// The buffer is not kept NUL-terminated; operator char* writes a NUL behind the
// last byte on demand (capacity is always at least length + 1). Growth follows a
// fixed rule: a new string gets (n + 1 rounded down to 16) + 16 bytes, and each
// growth step is 32 times the number of steps taken so far, at most 1024, so a
// page built by many appends is reallocated only a few times. A string of the
// smallest capacity (up to 14 bytes: most names, keys, numbers and values) keeps its
// bytes in the object itself, so that making, copying and dropping it allocates nothing.
//
// Operations that must respect double-byte characters (searches in DBCS mode,
// strips of characters above the blank) and the conveniences (case, justify,
// overlay, tests, numbers) are handed to KvtPlatformString through a copy of the
// value that is built lazily and reused until the bytes change.
//
// Callers keep the ranges of remove, subString and replace inside the string;
// a range that strays outside is cut to the value rather than overrunning the
// buffer. operator[] is not checked.
#ifndef KVT_FOUNDATION_KVT_STRING_H_
#define KVT_FOUNDATION_KVT_STRING_H_

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/kvt_platform_string.h"

class KVTString;

// A borrowed view of a text argument: a KVTString, a platform string or a
// NUL-terminated string. Every text-taking operation accepts any of the three
// (mixed freely), so calls such as s.change(pattern, "x") are never ambiguous.
// A NUL-terminated string's length is its strlen; the others keep their length.
class KvtTextArg {
 public:
  KvtTextArg(const KVTString& s);            // NOLINT: implicit by design
  KvtTextArg(const KvtPlatformString& s)     // NOLINT
      : data_(s.data()), length_(s.length()) {}
  KvtTextArg(const char* s);                 // NOLINT; null counts as empty
  const char* data() const { return data_; }
  unsigned length() const { return length_; }

 private:
  const char* data_;
  unsigned length_;
};

class KVTString {
 public:
  static constexpr unsigned kAll = UINT_MAX;  // "no limit" / "whole string"

  KVTString();
  KVTString(const char* text);                 // NOLINT: null gives ""
  KVTString(const char* bytes, unsigned n);    // exactly n bytes, NULs included
  KVTString(const KVTString& other);
  KVTString(const KvtPlatformString& text);    // NOLINT
  KVTString(long number);                      // NOLINT: decimal text
  KVTString(int number);                       // NOLINT: decimal text
  explicit KVTString(unsigned number);         // decimal text
  explicit KVTString(unsigned long number);    // decimal text
  KVTString(char c);                           // NOLINT: one byte
  ~KVTString();

  KVTString& operator=(const KVTString& other);

  // --- Searches: 1-based result, 0 = not found; start 0 counts as 1. ---
  unsigned indexOf(const KvtTextArg& text, unsigned start = 1) const;
  unsigned indexOf(char c, unsigned start = 1) const;
  unsigned indexOfWithinSBCS(const KvtTextArg& text, unsigned start = 1) const;
  unsigned indexOfWithinSBCS(char c, unsigned start = 1) const;
  unsigned indexOfAnyOf(const KvtTextArg& set, unsigned start = 1) const;
  // Last occurrence that begins at or before start (cut to the length).
  unsigned lastIndexOf(const KvtTextArg& text, unsigned start = kAll) const;
  unsigned lastIndexOf(char c, unsigned start = kAll) const;
  unsigned lastIndexOfAnyBut(const KvtTextArg& set, unsigned start = kAll) const;
  unsigned lastIndexOfAnyBut(char c, unsigned start = kAll) const;
  int includes(const char* text) const;

  // --- Editing; each returns the string itself. ---
  KVTString& insert(const KvtTextArg& text, unsigned pos = 0);
  KVTString& insert(char c, unsigned pos = 0);
  KVTString& replace(const KvtTextArg& text, unsigned from, unsigned to);
  // Replaces up to maxCount occurrences from start; the scan resumes behind
  // each replacement. An empty pattern or a maxCount of 0 changes nothing.
  KVTString& change(const KvtTextArg& pattern, const KvtTextArg& replacement,
                    unsigned start = 1, unsigned maxCount = kAll);
  KVTString& change(char c, char newC, unsigned start = 1, unsigned maxCount = kAll);
  KVTString& remove(unsigned start, unsigned count);
  KVTString subString(unsigned start, unsigned count) const;
  KVTString subString(unsigned start) const;  // to the end, stopping at a NUL
  char* subString(unsigned start, unsigned count, char* buffer) const;
  char* subString(unsigned start, unsigned count, char* buffer, unsigned bufferLength) const;
  KVTString& parse(KVTString& token, char delimiter);
  KVTString& overlayWith(const KVTString& text);
  KVTString& leftJustify(unsigned n);
  KVTString& upperCase();
  KVTString& lowerCase();
  KVTString& d2c();

  // --- Strips ---
  KVTString& stripLeading();   // white space (isspace in the current locale)
  KVTString& stripTrailing();
  KVTString& strip();          // trailing first, then leading
  KVTString& stripLeadingSBCS(char c);
  KVTString& stripTrailingSBCS(char c);
  KVTString& stripLeading(char c);   // c 0..32: byte form; else DBCS-aware
  KVTString& stripTrailing(char c);

  // --- Words: runs of non-white-space bytes, numbered from 1. ---
  unsigned numWords() const;
  KVTString word(unsigned n) const;
  unsigned indexOfWord(unsigned n) const;
  unsigned lengthOfWord(unsigned n) const;
  // From word first to the end of word first+count-1; to the end of the
  // string (trailing white space included) when fewer words follow or count is 0.
  KVTString words(unsigned first, unsigned count) const;
  KVTString& removeWords(unsigned first, unsigned count);
  unsigned wordIndexOfPhrase(const KvtTextArg& text) const;
  // pos is a 0-based byte offset.
  void skipOverWhiteSpaces(unsigned& pos) const;
  void skipOverNonWhiteSpaces(unsigned& pos) const;
  int locateWord(unsigned n, unsigned& pos, unsigned& start) const;
  int locateWordRange(unsigned first, unsigned count, unsigned& pos, unsigned& start,
                      unsigned& end) const;

  // --- Tests, conversions and access ---
  unsigned length() const { return len_; }
  int isDigits() const;
  int isAlphabetic() const;
  int asInt() const;            // strtol base 10, saturated to 32 bits
  unsigned asUnsigned() const;  // strtoul base 10 as on 32 bits; overflow gives UINT_MAX
  double asDouble() const;
  // NUL-terminated bytes, valid until the string next changes.
  operator char*() const;  // NOLINT: implicit by design
  KvtPlatformString getPlatformString() const;

  // Writable byte at a 1-based position; no bounds check.
  template <std::integral I>
  char& operator[](I pos) {
    copyStale_ = 1;
    return buffer_[static_cast<std::size_t>(pos) - 1];
  }
  template <std::integral I>
  char operator[](I pos) const {
    return buffer_[static_cast<std::size_t>(pos) - 1];
  }

  void allocateNewInString() const;
  void resizeInBuff(unsigned need);
  // Makes the string n bytes long, as assigning a new string of n bytes would (same
  // capacity, same growth state), and gives those bytes, unset, for the caller to fill
  // before the string is next used: a reader fills its destination without a copy.
  // Throws std::bad_alloc as the assignment would.
  char* assignSpace(unsigned n);

  // Introspection of the growth rule (capacity in bytes, steps taken).
  unsigned getCapacity() const { return capacity_; }
  int getGrowCount() const { return growCount_; }

  // --- Operators ---
  KVTString& operator+=(const KvtPlatformString& text);
  KVTString& operator+=(const KVTString& text);
  KVTString& operator+=(const char* text);
  KVTString& operator+=(char c);
  KVTString operator+(const KVTString& text) const;
  KVTString operator+(const KvtPlatformString& text) const;
  KVTString operator+(const char* text) const;
  KVTString operator+(char c) const;
  bool operator==(const KVTString& other) const;
  bool operator==(const KvtPlatformString& other) const;
  bool operator==(const char* other) const;
  bool operator!=(const KVTString& other) const { return !(*this == other); }
  bool operator!=(const KvtPlatformString& other) const { return !(*this == other); }
  bool operator!=(const char* other) const { return !(*this == other); }

 private:
  friend class KVTPlatformHndlr;
  friend KVTString operator+(const char* left, const KVTString& right);

  // The two runs of bytes one after the other, sized as a new string of their joint
  // length: the operators + join in one allocation.
  struct JoinTag {};
  KVTString(JoinTag, const char* a, unsigned an, const char* b, unsigned bn);
  void initFrom(const char* bytes, unsigned n);
  void initFromNumber(KvtPlatformString* text);
  void clampRange(unsigned& start, unsigned& count) const;
  const char* ownSafe(const KvtTextArg& text, std::string& copy) const;
  void ensure(unsigned need) {
    if (capacity_ < need) resizeInBuff(need);
  }
  // A buffer of the given capacity: the object's own bytes when they are enough.
  char* newBuffer(unsigned capacity) {
    return capacity <= kInlineCapacity ? inline_ : new char[capacity];
  }
  void freeBuffer() {
    if (buffer_ != inline_) delete[] buffer_;
  }
  void markStale() { copyStale_ = 1; }
  // Copies the platform copy's bytes back after a handed-over change.
  void takeBackPlatformCopy();
  const KvtPlatformString& platform() const;

  static constexpr unsigned kInlineCapacity = 16;  // the smallest capacity

  unsigned capacity_ = 16;
  unsigned len_ = 0;
  char* buffer_ = nullptr;  // inline_, or a buffer of its own on the heap
  mutable KvtPlatformString* platformCopy_ = nullptr;
  mutable int copyStale_ = 1;
  int growCount_ = 0;
  char inline_[kInlineCapacity];
};

KVTString operator+(const char* left, const KVTString& right);
// Shorter strings are smaller; equal lengths compare bytes as unsigned values.
bool operator<(const KVTString& left, const KVTString& right);

// The growth step and the DBCS-mode word scanner; used only by KVTString.
class KVTPlatformHndlr {
 public:
  static unsigned calculateIncrmnt(KVTString& s);
  static void skipOverNonWhiteSpaces(const KVTString& s, unsigned& pos);
};

inline KvtTextArg::KvtTextArg(const KVTString& s)
    : data_(static_cast<const char*>(s)), length_(s.length()) {}

#endif  // KVT_FOUNDATION_KVT_STRING_H_
