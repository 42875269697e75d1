/*
 * Holds a string as bytes with an explicit length, so NULs may stand inside it, and edits it in a
 * buffer that grows as needed. Positions handed to and from callers mostly count from 1, with 0
 * for "not found", while the word scans count from 0 inside. Operations that depend on the locale
 * work on a second copy of the text, the platform copy, which is built when first needed and is
 * out of date after any direct edit of the buffer. An edit made on that copy is written back to
 * the buffer. In DBCS mode the forward searches go through the platform copy as well, and the word
 * scans step by whole characters.
 */
#include "foundation/kvt_string.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <string>

namespace {

// Gives a multiple of 16 that is larger than n + 1, so there is room for a closing NUL: 14 bytes
// get 16, 15 bytes get 32.
unsigned initialCapacity(unsigned n) { return ((n + 1) & ~0xFu) + 16; }

// The cast matters: isspace is undefined for the negative values a plain char can have for bytes
// above 127.
bool isWhite(char b) { return std::isspace(static_cast<unsigned char>(b)) != 0; }

// Length up to the first NUL within n bytes.
unsigned nulCut(const char* p, unsigned n) {
  // A NUL counts towards the length but ends the text for the searches: "ab\0c" has 4 bytes and is
  // cut to 2.
  const void* z = std::memchr(p, '\0', n);
  return z ? static_cast<unsigned>(static_cast<const char*>(z) - p) : n;
}


// True when the multibyte character of n bytes at p is white space.
bool isWideWhite(const char* p, unsigned n) {
  wchar_t wc;
  // Resets the conversion state, so that an earlier broken sequence cannot affect this character.
  // An invalid sequence or a NUL then counts as no white space.
  std::mbtowc(nullptr, nullptr, 0);
  if (std::mbtowc(&wc, p, n) <= 0) return false;
  return std::iswspace(static_cast<wint_t>(wc)) != 0;
}

}  // namespace

// Borrows the characters without copying them, so they must outlive the argument object. A null
// pointer counts as empty text.
KvtTextArg::KvtTextArg(const char* s)
    : data_(s ? s : ""), length_(s ? static_cast<unsigned>(std::strlen(s)) : 0) {}

// ---------------------------------------------------------------------------
// Construction

void KVTString::initFrom(const char* bytes, unsigned n) {
  // For constructors only: an earlier buffer would not be freed here. No closing NUL is written,
  // as the char* conversion adds it on demand, and bytes may be null when n is 0.
  capacity_ = initialCapacity(n);
  buffer_ = newBuffer(capacity_);
  if (n) std::memcpy(buffer_, bytes, n);
  len_ = n;
}

KVTString::KVTString() { initFrom(nullptr, 0); }

KVTString::KVTString(const char* text) {
  initFrom(text, text ? static_cast<unsigned>(std::strlen(text)) : 0);
}

// Takes exactly n bytes, NULs included; a null pointer gives an empty string whatever n says.
KVTString::KVTString(const char* bytes, unsigned n) {
  initFrom(bytes, bytes ? n : 0);
}

// The other string's platform copy is not taken over; this one builds its own when it needs it.
KVTString::KVTString(const KVTString& other)
    : capacity_(other.capacity_), len_(other.len_), growCount_(other.growCount_) {
  buffer_ = newBuffer(capacity_);
  if (len_) std::memcpy(buffer_, other.buffer_, len_);
}

KVTString::KVTString(const KvtPlatformString& text) { initFrom(text.data(), text.length()); }

// The number constructors leave the platform copy current: it is the text.
void KVTString::initFromNumber(KvtPlatformString* text) {
  // The string owns the text from here on, and the destructor deletes it.
  platformCopy_ = text;
  initFrom(text->data(), text->length());
  copyStale_ = 0;
}

KVTString::KVTString(long number) { initFromNumber(new KvtPlatformString(number)); }

KVTString::KVTString(int number) { initFromNumber(new KvtPlatformString(number)); }

KVTString::KVTString(unsigned number) {
  initFromNumber(new KvtPlatformString(std::to_string(number)));
}

KVTString::KVTString(unsigned long number) {
  initFromNumber(new KvtPlatformString(std::to_string(number)));
}

KVTString::KVTString(char c) { initFrom(&c, 1); }

KVTString::~KVTString() {
  freeBuffer();
  delete platformCopy_;
}

KVTString& KVTString::operator=(const KVTString& other) {
  if (this == &other) return *this;
  // A larger old buffer is kept; capacity then reads the source's (smaller) value.
  if (capacity_ < other.capacity_) {
    // The new buffer is made before the old one is freed, so a failed allocation leaves the string
    // as it was.
    char* fresh = newBuffer(other.capacity_);
    freeBuffer();
    buffer_ = fresh;
  }
  capacity_ = other.capacity_;
  len_ = other.len_;
  if (len_) std::memcpy(buffer_, other.buffer_, len_);
  // The old platform copy stays allocated but no longer matches; the next call of platform()
  // rebuilds it.
  copyStale_ = 1;
  growCount_ = other.growCount_;
  return *this;
}

// ---------------------------------------------------------------------------
// Growth and the platform copy

unsigned KVTPlatformHndlr::calculateIncrmnt(KVTString& s) {
  // Each growth of the same string takes a larger step: 32 bytes, then 64, 96 and so on up to
  // 1024, so a string built by many small appends is reallocated less and less often.
  ++s.growCount_;
  unsigned step = 32u * static_cast<unsigned>(s.growCount_);
  return step > 1024u || s.growCount_ > 32 ? 1024u : step;
}

// Makes room for n bytes that the caller then fills through the returned pointer. The length is n
// at once, and the old contents are not carried over to a new buffer.
char* KVTString::assignSpace(unsigned n) {
  const unsigned capacity = initialCapacity(n);
  if (capacity_ < capacity) {
    char* fresh = newBuffer(capacity);
    freeBuffer();
    buffer_ = fresh;
  }
  capacity_ = capacity;
  len_ = n;
  copyStale_ = 1;
  growCount_ = 0;
  return buffer_;
}

void KVTString::resizeInBuff(unsigned need) {
  unsigned step = KVTPlatformHndlr::calculateIncrmnt(*this);
  // Rounds up to a multiple of the step that is larger than need: with a step of 32, a need of 40
  // gives 64 and a need of 64 gives 96.
  unsigned newCapacity = step * (need / step + 1);
  char* fresh = newBuffer(newCapacity);
  // newBuffer can hand back the buffer already in use; its bytes are then in place, and freeing it
  // would lose them.
  if (fresh != buffer_) {
    if (len_) std::memcpy(fresh, buffer_, len_);
    freeBuffer();
    buffer_ = fresh;
  }
  capacity_ = newCapacity;
}

void KVTString::allocateNewInString() const {
  delete platformCopy_;
  // Cleared before the new copy is made, so that a failed allocation does not leave a pointer the
  // destructor would delete again.
  platformCopy_ = nullptr;
  platformCopy_ = new KvtPlatformString(buffer_, len_);
  copyStale_ = 0;
}

// The reference holds only until the copy is rebuilt, so it should not be kept across an edit.
const KvtPlatformString& KVTString::platform() const {
  if (copyStale_ || !platformCopy_) allocateNewInString();
  return *platformCopy_;
}

// Second half of each edit made on the platform copy: its bytes replace the buffer's, and both
// then agree. platform() must have run before the edit, or the copy would be missing or hold older
// text.
void KVTString::takeBackPlatformCopy() {
  unsigned newLen = platformCopy_->length();
  ensure(newLen + 1);
  if (newLen) std::memcpy(buffer_, platformCopy_->data(), newLen);
  len_ = newLen;
  copyStale_ = 0;
}

KvtPlatformString KVTString::getPlatformString() const {
  // Builds the result straight from the buffer and leaves the kept copy as it is.
  if (copyStale_ || !platformCopy_) return KvtPlatformString(buffer_, len_);
  return *platformCopy_;
}

KVTString::operator char*() const {
  // The NUL is written at each conversion, even on a const string, which is why the capacity must
  // always exceed the length. The pointer leads into the string's own buffer and is good only
  // until the next edit.
  buffer_[len_] = '\0';
  return buffer_;
}

// A range outside the value is cut to the value instead of reading or writing
// past the buffer; callers pass ranges inside the string.
void KVTString::clampRange(unsigned& start, unsigned& count) const {
  // With 5 bytes, start 4 and count 10 become 4 and 2, while start 9 becomes 6 with count 0. The
  // count is compared with what is left rather than added to start, so a huge count cannot
  // overflow.
  if (start == 0) start = 1;
  if (start > len_) {
    start = len_ + 1;
    count = 0;
  } else if (count > len_ - (start - 1)) {
    count = len_ - (start - 1);
  }
}

// ---------------------------------------------------------------------------
// Searches

unsigned KVTString::indexOfWithinSBCS(const KvtTextArg& text, unsigned start) const {
  if (start == 0) start = 1;
  unsigned hay = nulCut(buffer_, len_);
  unsigned n = nulCut(text.data(), text.length());
  // The test of start comes before the subtraction, which would wrap round otherwise. An empty
  // pattern is never found.
  if (n == 0 || start > hay || hay - (start - 1) < n) return 0;
  const void* hit = memmem(buffer_ + start - 1, hay - (start - 1), text.data(), n);
  // The offset is taken from the buffer's beginning, not from start: "bc" in "abcabc" from
  // position 3 gives 5.
  return hit ? static_cast<unsigned>(static_cast<const char*>(hit) - buffer_) + 1 : 0;
}

unsigned KVTString::indexOfWithinSBCS(char c, unsigned start) const {
  if (start == 0) start = 1;
  // Looking for a NUL needs the full length, since the cut would end just before it.
  unsigned hay = c == '\0' ? len_ : nulCut(buffer_, len_);
  if (start > hay) return 0;
  const void* hit = std::memchr(buffer_ + start - 1, c, hay - (start - 1));
  return hit ? static_cast<unsigned>(static_cast<const char*>(hit) - buffer_) + 1 : 0;
}

unsigned KVTString::indexOf(const KvtTextArg& text, unsigned start) const {
  if (KvtPlatformString::isDBCSMode()) return platform().indexOf(text.data(), text.length(), start);
  return indexOfWithinSBCS(text, start);
}

unsigned KVTString::indexOf(char c, unsigned start) const {
  if (KvtPlatformString::isDBCSMode()) return platform().indexOf(c, start);
  return indexOfWithinSBCS(c, start);
}

unsigned KVTString::indexOfAnyOf(const KvtTextArg& set, unsigned start) const {
  if (KvtPlatformString::isDBCSMode()) {
    return platform().indexOfAnyOf(set.data(), set.length(), start);
  }
  if (start == 0) start = 1;
  unsigned hay = nulCut(buffer_, len_);
  unsigned n = nulCut(set.data(), set.length());
  for (unsigned i = start - 1; i < hay; ++i) {
    if (n && std::memchr(set.data(), buffer_[i], n)) return i + 1;
  }
  return 0;
}

unsigned KVTString::lastIndexOf(const KvtTextArg& text, unsigned start) const {
  return platform().lastIndexOf(text.data(), text.length(), start);
}

unsigned KVTString::lastIndexOf(char c, unsigned start) const {
  // A start beyond the end means the whole string. For "a.b.c" and start 3 the search covers "a.b"
  // and finds the dot at 2; a start of 0 covers nothing and gives 0.
  if (start > len_) start = len_;
  if (KvtPlatformString::isDBCSMode()) return platform().lastIndexOf(c, start);
  // The backward search covers 1..start, up to the first NUL, without
  // touching the bytes.
  unsigned hay = c == '\0' ? start : nulCut(buffer_, start);
  const void* hit = hay ? memrchr(buffer_, c, hay) : nullptr;
  return hit ? static_cast<unsigned>(static_cast<const char*>(hit) - buffer_) + 1 : 0;
}

unsigned KVTString::lastIndexOfAnyBut(const KvtTextArg& set, unsigned start) const {
  return platform().lastIndexOfAnyBut(set.data(), set.length(), start);
}

unsigned KVTString::lastIndexOfAnyBut(char c, unsigned start) const {
  return platform().lastIndexOfAnyBut(&c, 1, start);
}

int KVTString::includes(const char* text) const { return indexOf(text, 1) != 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Editing

// A text that lives in this string's own buffer is copied first, since the
// edit may move or reallocate the buffer; any other text is used in place.
const char* KVTString::ownSafe(const KvtTextArg& text, std::string& copy) const {
  // std::less orders any two pointers, which the plain operator does not promise for pointers into
  // different objects.
  std::less<const char*> before;
  const char* p = text.data();
  if (text.length() && !before(p, buffer_) && before(p, buffer_ + capacity_)) {
    copy.assign(p, text.length());
    return copy.data();
  }
  return p;
}

// Here pos is the number of bytes that stay in front: 0 inserts at the beginning, and the length
// or more appends. With "bc" put into "ad" at 1, the "d" moves to offset 3 and "bc" fills 1 and 2.
KVTString& KVTString::insert(const KvtTextArg& text, unsigned pos) {
  std::string copy;
  // Has to come before ensure, which may free the buffer the text lives in.
  const char* src = ownSafe(text, copy);
  unsigned n = text.length();
  if (pos > len_) pos = len_;
  ensure(len_ + n + 1);
  std::memmove(buffer_ + pos + n, buffer_ + pos, len_ - pos);
  if (n) std::memcpy(buffer_ + pos, src, n);
  len_ += n;
  markStale();
  return *this;
}

KVTString& KVTString::insert(char c, unsigned pos) {
  if (pos > len_) pos = len_;
  ensure(len_ + 2);
  std::memmove(buffer_ + pos + 1, buffer_ + pos, len_ - pos);
  buffer_[pos] = c;
  ++len_;
  markStale();
  return *this;
}

KVTString& KVTString::replace(const KvtTextArg& text, unsigned from, unsigned to) {
  std::string copy;
  const char* src = ownSafe(text, copy);
  unsigned n = text.length();
  if (from == 0) from = 1;
  if (to > len_) to = len_;
  // Allows from to be at most one past to. Then nothing is removed and the text is simply inserted
  // there.
  if (from > to + 1) from = to + 1;
  unsigned removed = to + 1 - from;
  unsigned tail = len_ - to;
  ensure(len_ + n - removed + 1);
  // The tail moves first, so the new text cannot overwrite it. Replacing 3 to 4 of "abcdef" with
  // "X" moves "ef" from offset 4 to 3 and gives "abXef".
  std::memmove(buffer_ + from - 1 + n, buffer_ + to, tail);
  if (n) std::memcpy(buffer_ + from - 1, src, n);
  len_ = len_ + n - removed;
  markStale();
  return *this;
}

KVTString& KVTString::change(const KvtTextArg& pattern, const KvtTextArg& replacement,
                             unsigned start, unsigned maxCount) {
  // Own copies: either argument may be this string itself.
  const KVTString pat(pattern.data(), pattern.length());
  const KVTString rep(replacement.data(), replacement.length());
  if (pat.length() == 0) return *this;  // an empty pattern would never end
  unsigned count = 0;
  unsigned pos = start;
  for (;;) {
    pos = indexOf(pat, pos);
    // Counts the hit before it is changed, so a maxCount of 0 changes nothing.
    if (pos == 0 || ++count > maxCount) break;
    replace(rep, pos, pos + pat.length() - 1);
    // Goes on behind the new text, so a replacement that contains the pattern is not changed
    // again: "a" to "aa" turns "aba" into "aabaa" and ends.
    pos += rep.length();
    if (pos > len_) break;
  }
  return *this;
}

KVTString& KVTString::change(char c, char newC, unsigned start, unsigned maxCount) {
  if (c == newC) return *this;  // nothing would change, and the scan would not end
  unsigned count = 0;
  unsigned pos = start;
  for (;;) {
    // pos need not be moved on: the byte there is newC by now and no longer matches.
    pos = indexOf(c, pos);
    if (pos == 0 || ++count > maxCount) break;
    buffer_[pos - 1] = newC;
    // Needed within the loop, because in DBCS mode the next search reads the platform copy.
    markStale();
  }
  return *this;
}

KVTString& KVTString::remove(unsigned start, unsigned count) {
  clampRange(start, count);
  if (count == 0) return *this;
  // Closes the gap by moving the rest forward: taking 3 bytes at 2 out of "abcdef" moves "ef" to
  // offset 1 and leaves "aef".
  std::memmove(buffer_ + start - 1, buffer_ + start - 1 + count, len_ - (start - 1 + count));
  len_ -= count;
  markStale();
  return *this;
}

KVTString KVTString::subString(unsigned start, unsigned count) const {
  clampRange(start, count);
  return KVTString(buffer_ + start - 1, count);
}

KVTString KVTString::subString(unsigned start) const {
  if (start == 0) start = 1;
  if (start > len_) return KVTString();
  // Unlike the form with a count, this one ends at the first NUL: "ab\0cd" from 2 gives "b".
  return KVTString(buffer_ + start - 1, nulCut(buffer_ + start - 1, len_ - (start - 1)));
}

char* KVTString::subString(unsigned start, unsigned count, char* buffer) const {
  clampRange(start, count);
  // The caller's buffer must hold the cut count and one more byte for the NUL.
  std::memcpy(buffer, buffer_ + start - 1, count);
  buffer[count] = '\0';
  return buffer;
}

char* KVTString::subString(unsigned start, unsigned count, char* buffer,
                           unsigned bufferLength) const {
  return subString(start, count < bufferLength ? count : bufferLength, buffer);
}

// Splits off the text before the first delimiter: "a,b" gives the token "a" and leaves "b".
// Without a delimiter the token takes everything and this string becomes empty, so repeated calls
// walk through a list.
KVTString& KVTString::parse(KVTString& token, char delimiter) {
  unsigned p = indexOf(delimiter, 1);
  if (p == 0) {
    if (&token != this) {
      token = *this;
      len_ = 0;
      markStale();
    }
    return *this;
  }
  // Kept in a separate string until the removal is done, since token may be this very string,
  // which then ends up holding the part before the delimiter.
  KVTString before = subString(1, p - 1);
  remove(1, p);
  token = before;
  return *this;
}

KVTString& KVTString::overlayWith(const KVTString& text) {
  // Copied first, as text may be this string itself.
  KVTString copy(text);
  // Called for its effect: it brings the platform copy up to date before that copy is edited
  // directly. The other edits on the copy begin the same way.
  platform();
  platformCopy_->overlayWith(copy.buffer_, copy.len_, 1, ' ');
  takeBackPlatformCopy();
  return *this;
}

KVTString& KVTString::leftJustify(unsigned n) {
  platform();
  platformCopy_->leftJustify(n, ' ');
  takeBackPlatformCopy();
  return *this;
}

KVTString& KVTString::upperCase() {
  platform();
  platformCopy_->upperCase();
  takeBackPlatformCopy();
  return *this;
}

KVTString& KVTString::lowerCase() {
  platform();
  platformCopy_->lowerCase();
  takeBackPlatformCopy();
  return *this;
}

KVTString& KVTString::d2c() {
  platform();
  platformCopy_->d2c();
  takeBackPlatformCopy();
  return *this;
}

// ---------------------------------------------------------------------------
// Strips

KVTString& KVTString::stripLeading() {
  unsigned i = 0;
  while (i < len_ && isWhite(buffer_[i])) ++i;
  if (i) remove(1, i);
  return *this;
}

KVTString& KVTString::stripTrailing() {
  unsigned n = len_;
  while (n > 0 && isWhite(buffer_[n - 1])) --n;
  if (n != len_) {
    len_ = n;
    markStale();
  }
  return *this;
}

KVTString& KVTString::strip() {
  // Trailing first, so that the leading strip moves only bytes that stay.
  stripTrailing();
  return stripLeading();
}

KVTString& KVTString::stripLeadingSBCS(char c) {
  unsigned i = 0;
  while (i < len_ && buffer_[i] == c) ++i;
  if (i) remove(1, i);
  return *this;
}

KVTString& KVTString::stripTrailingSBCS(char c) {
  unsigned n = len_;
  while (n > 0 && buffer_[n - 1] == c) --n;
  if (n != len_) {
    len_ = n;
    markStale();
  }
  return *this;
}

KVTString& KVTString::stripLeading(char c) {
  // Control codes and the blank are compared byte by byte and need no platform copy; other
  // characters go through it, so that the locale's rules apply.
  if (static_cast<unsigned char>(c) <= 32) return stripLeadingSBCS(c);
  platform();
  platformCopy_->stripLeading(c);
  takeBackPlatformCopy();
  return *this;
}

KVTString& KVTString::stripTrailing(char c) {
  if (static_cast<unsigned char>(c) <= 32) return stripTrailingSBCS(c);
  platform();
  platformCopy_->stripTrailing(c);
  takeBackPlatformCopy();
  return *this;
}

// ---------------------------------------------------------------------------
// Words

void KVTString::skipOverWhiteSpaces(unsigned& pos) const {
  // pos counts from 0 and is moved to the first byte of the next word, or to the length when no
  // word follows.
  const bool dbcs = KvtPlatformString::isDBCSMode();
  while (pos < len_) {
    if (isWhite(buffer_[pos])) {
      ++pos;
      continue;
    }
    // In DBCS mode a multibyte white-space character is stepped over too,
    // so that every word scan advances.
    if (!dbcs) break;
    unsigned n = KvtPlatformString::charLengthAt(buffer_ + pos, len_ - pos);
    if (n > 1 && isWideWhite(buffer_ + pos, n)) {
      pos += n;
      continue;
    }
    break;
  }
}

void KVTString::skipOverNonWhiteSpaces(unsigned& pos) const {
  if (pos >= len_) return;
  if (KvtPlatformString::isDBCSMode()) {
    KVTPlatformHndlr::skipOverNonWhiteSpaces(*this, pos);
    return;
  }
  while (pos < len_ && !isWhite(buffer_[pos])) ++pos;
}

void KVTPlatformHndlr::skipOverNonWhiteSpaces(const KVTString& s, unsigned& pos) {
  while (pos < s.len_) {
    const char* p = s.buffer_ + pos;
    // Steps by whole characters, so a trailing byte of a multibyte character is not tested as a
    // character of its own.
    unsigned n = KvtPlatformString::charLengthAt(p, s.len_ - pos);
    if (n > 1) {
      if (isWideWhite(p, n)) return;
      pos += n;
    } else {
      // A NUL byte belongs to the word, as outside DBCS mode, so the scan
      // always advances.
      if (isWhite(*p)) return;
      pos += 1;
    }
  }
}

// Words count from 1. On success start is the word's offset and pos the one just past it: in " ab
// cd" word 2 gives 4 and 6. An n of 0 matches no word and gives 0.
int KVTString::locateWord(unsigned n, unsigned& pos, unsigned& start) const {
  pos = 0;
  unsigned count = 0;
  for (;;) {
    skipOverWhiteSpaces(pos);
    if (pos >= len_) return 0;
    start = pos;
    skipOverNonWhiteSpaces(pos);
    ++count;
    if (count == n) return 1;
  }
}

int KVTString::locateWordRange(unsigned first, unsigned count, unsigned& pos, unsigned& start,
                               unsigned& end) const {
  pos = 0;
  bool found = false;
  unsigned number = 0;
  unsigned run = 0;
  for (;;) {
    skipOverWhiteSpaces(pos);
    if (pos >= len_) {
      // Fewer words than asked for still count as found once the first one was met, and the range
      // then runs to the end of the string, trailing blanks included. For "a b c " with first 2
      // and count 5 it is 2 to 6. A count of 0 is never reached either and so also means the rest.
      end = len_;
      return found ? 1 : 0;
    }
    unsigned wordStart = pos;
    skipOverNonWhiteSpaces(pos);
    ++number;
    if (!found && number == first) {
      start = wordStart;
      found = true;
      run = 0;
    }
    if (found) {
      ++run;
      if (run == count) {
        end = pos;
        return 1;
      }
    }
    if (pos >= len_) {
      end = len_;
      return found ? 1 : 0;
    }
  }
}

unsigned KVTString::numWords() const {
  unsigned pos = 0;
  unsigned count = 0;
  for (;;) {
    skipOverWhiteSpaces(pos);
    if (pos >= len_) return count;
    skipOverNonWhiteSpaces(pos);
    ++count;
  }
}

KVTString KVTString::word(unsigned n) const {
  unsigned pos = 0;
  unsigned start = 0;
  if (!locateWord(n, pos, start)) return KVTString();
  return KVTString(buffer_ + start, pos - start);
}

unsigned KVTString::indexOfWord(unsigned n) const {
  unsigned pos = 0;
  unsigned start = 0;
  // Turns the offset from 0 into a position from 1, which leaves 0 free for "no such word".
  return locateWord(n, pos, start) ? start + 1 : 0;
}

unsigned KVTString::lengthOfWord(unsigned n) const {
  unsigned pos = 0;
  unsigned start = 0;
  return locateWord(n, pos, start) ? pos - start : 0;
}

KVTString KVTString::words(unsigned first, unsigned count) const {
  unsigned pos = 0;
  unsigned start = 0;
  unsigned end = 0;
  if (!locateWordRange(first, count, pos, start, end)) return KVTString();
  return KVTString(buffer_ + start, end - start);
}

KVTString& KVTString::removeWords(unsigned first, unsigned count) {
  unsigned pos = 0;
  unsigned start = 0;
  unsigned end = 0;
  if (locateWordRange(first, count, pos, start, end) && end > start) {
    // The blanks on both sides stay: removing word 2 of "a b c" leaves two blanks between "a" and
    // "c".
    remove(start + 1, end - start);
  }
  return *this;
}

unsigned KVTString::wordIndexOfPhrase(const KvtTextArg& text) const {
  unsigned pos = 0;
  unsigned number = 0;
  for (;;) {
    skipOverWhiteSpaces(pos);
    if (pos >= len_) return 0;
    unsigned start = pos;
    skipOverNonWhiteSpaces(pos);
    ++number;
    // Length and bytes must both agree, so only a whole word matches: "ab" is not found in "abc
    // ab" until word 2.
    if (pos - start == text.length() &&
        std::memcmp(buffer_ + start, text.data(), text.length()) == 0) {
      return number;
    }
  }
}

// ---------------------------------------------------------------------------
// Tests and conversions

int KVTString::isDigits() const { return platform().isDigits(); }
int KVTString::isAlphabetic() const { return platform().isAlphabetic(); }
int KVTString::asInt() const { return platform().asInt(); }
unsigned KVTString::asUnsigned() const { return platform().asUnsigned(); }
double KVTString::asDouble() const { return platform().asDouble(); }

// ---------------------------------------------------------------------------
// Operators

KVTString& KVTString::operator+=(const KvtPlatformString& text) { return insert(text, len_); }
// A string can be appended to itself, because insert first copies text that lives in its own
// buffer.
KVTString& KVTString::operator+=(const KVTString& text) { return insert(text, len_); }
KVTString& KVTString::operator+=(const char* text) { return insert(KvtTextArg(text), len_); }
KVTString& KVTString::operator+=(char c) { return insert(c, len_); }

// Joins both parts in a single allocation, where copying the left one and appending could take
// two.
KVTString::KVTString(JoinTag, const char* a, unsigned an, const char* b, unsigned bn) {
  capacity_ = initialCapacity(an + bn);
  // A long part goes to the heap whatever the sum reads: the compiler cannot rule out
  // a sum that wrapped, and would see a long part copied into the object's own bytes.
  buffer_ = an < kInlineCapacity && bn < kInlineCapacity ? newBuffer(capacity_)
                                                         : new char[capacity_];
  if (an) std::memcpy(buffer_, a, an);
  if (bn) std::memcpy(buffer_ + an, b, bn);
  len_ = an + bn;
}

KVTString KVTString::operator+(const KVTString& text) const {
  return KVTString(JoinTag{}, buffer_, len_, text.buffer_, text.len_);
}
KVTString KVTString::operator+(const KvtPlatformString& text) const {
  return KVTString(JoinTag{}, buffer_, len_, text.data(), text.length());
}
KVTString KVTString::operator+(const char* text) const {
  KvtTextArg t(text);
  return KVTString(JoinTag{}, buffer_, len_, t.data(), t.length());
}
KVTString KVTString::operator+(char c) const { return KVTString(JoinTag{}, buffer_, len_, &c, 1); }

KVTString operator+(const char* left, const KVTString& right) {
  KvtTextArg l(left);
  return KVTString(KVTString::JoinTag{}, l.data(), l.length(), right.buffer_, right.len_);
}

bool KVTString::operator==(const KVTString& other) const {
  return len_ == other.len_ && (len_ == 0 || std::memcmp(buffer_, other.buffer_, len_) == 0);
}

bool KVTString::operator==(const KvtPlatformString& other) const {
  return len_ == other.length() && (len_ == 0 || std::memcmp(buffer_, other.data(), len_) == 0);
}

// A null pointer equals an empty string, and a string with a NUL inside equals no C text, as the
// lengths differ.
bool KVTString::operator==(const char* other) const {
  KvtTextArg t(other);
  return len_ == t.length() && (len_ == 0 || std::memcmp(buffer_, t.data(), len_) == 0);
}

bool operator<(const KVTString& left, const KVTString& right) {
  // Shorter strings come first and bytes decide only between equal lengths, so "b" sorts before
  // "aa". The order is consistent but not alphabetical.
  if (left.length() != right.length()) return left.length() < right.length();
  if (left.length() == 0) return false;
  return std::memcmp(static_cast<const char*>(left), static_cast<const char*>(right),
                     left.length()) < 0;
}
