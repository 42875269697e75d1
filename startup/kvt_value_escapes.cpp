/*
 * Converts startup-file values between their stored and written forms, and decides whether a
 * line's text ends there or runs on. The writer's encodedValue puts quotes back, escapes them in
 * values of several words, then doubles backslashes; decodeValue takes a file's value through the
 * reverse order, since the escapes only show once the doubling is gone. The continuation helpers
 * rest on that doubling: an even run of backslashes at the end is text, an odd one includes a
 * mark. KVTString positions count from 1, with 0 for not found, while the character walks use byte
 * offsets from 0.
 */
#include "startup/kvt_value_escapes.h"

#include <string_view>

#include <cstring>

#include "foundation/kvt_platform_string.h"

namespace {

// Byte length of the character that starts at the 0-based offset.
unsigned charLength(const KVTString& s, unsigned offset) {
  if (!KvtPlatformString::isDBCSMode()) return 1;
  const char* p = static_cast<const char*>(s);
  return KvtPlatformString::charLengthAt(p + offset, s.length() - offset);
}

}  // namespace

// Must follow kvtRemoveEscape when reading: once quotes are entities, that function finds none to
// unescape.
void kvtChangeQuotes(KVTString& s, const KVTString& quote, const KVTString& entity) {
  s.change(quote, entity);
}

void kvtChangeQuotesBack(KVTString& s, const KVTString& quote, const KVTString& entity) {
  s.change(entity, quote);
}

void kvtInsertEscape(KVTString& s, const KVTString& quote, const KVTString& backslash) {
  if (quote.length() == 0) return;
  unsigned pos = 1;
  while (pos <= s.length()) {
    unsigned found = s.indexOf(quote, pos);
    if (found == 0) break;
    s.insert(backslash, found - 1);
    // Steps over the inserted backslash and the quote; otherwise the search would find the same
    // quote again and never end.
    pos = found + backslash.length() + quote.length();
  }
}

// Takes one backslash from before each quote, so two backslashes and a quote become one backslash
// and a quote. Backslashes elsewhere stay.
void kvtRemoveEscape(KVTString& s, const KVTString& quote, const KVTString& backslash) {
  if (quote.length() == 0 || backslash.length() == 0) return;
  // Walk whole characters, remembering where the previous one began, so that
  // "directly before" means the previous character and not a trail byte.
  unsigned offset = 0;
  unsigned prevStart = 0;
  bool havePrev = false;
  while (offset < s.length()) {
    const char* p = static_cast<const char*>(s);
    unsigned n = charLength(s, offset);
    bool isQuote = offset + quote.length() <= s.length() &&
                   std::memcmp(p + offset, static_cast<const char*>(quote), quote.length()) == 0;
    if (isQuote && havePrev && offset - prevStart == backslash.length() &&
        std::memcmp(p + prevStart, static_cast<const char*>(backslash), backslash.length()) == 0) {
      s.remove(prevStart + 1, backslash.length());
      offset = prevStart;  // now at the quote
      n = quote.length();
      havePrev = false;
    } else if (isQuote) {
      n = quote.length();
    }
    prevStart = offset;
    havePrev = true;
    offset += n;
  }
}

void kvtInsertTwinEscape(KVTString& s, const KVTString& backslash) {
  s.change(backslash, backslash + backslash);
}

// Halves runs from the left: four backslashes become two, and an unpaired third stays, so three
// also become two.
void kvtRemoveTwinEscape(KVTString& s, const KVTString& backslash) {
  if (backslash.length() == 0) return;
  const KVTString twin = backslash + backslash;
  unsigned pos = 1;
  while (pos <= s.length()) {
    unsigned found = s.indexOf(twin, pos);
    if (found == 0) break;
    s.remove(found, backslash.length());
    // Moves past the backslash just kept, so that it is not paired again with the next one.
    pos = found + backslash.length();
  }
}

// Gives the 1-based position of the last character's first byte, or 0 for empty text. In DBCS mode
// it walks from the start, because a trail byte cannot be told reliably from behind.
unsigned kvtLastCharPos(const KVTString& s) {
  if (s.length() == 0) return 0;
  if (!KvtPlatformString::isDBCSMode()) return s.length();
  unsigned offset = 0;
  unsigned last = 0;
  while (offset < s.length()) {
    last = offset;
    offset += charLength(s, offset);
  }
  return last + 1;
}

unsigned kvtTrailingRun(const KVTString& s, const KVTString& c) {
  if (c.length() == 0) return 0;
  const char* p = static_cast<const char*>(s);
  unsigned run = 0;
  unsigned offset = 0;
  while (offset < s.length()) {
    unsigned n = charLength(s, offset);
    if (offset + c.length() <= s.length() &&
        std::memcmp(p + offset, static_cast<const char*>(c), c.length()) == 0) {
      ++run;
      n = c.length();
    } else {
      // Any other character restarts the count, so only the run that reaches the end is returned.
      run = 0;
    }
    offset += n;
  }
  return run;
}

int kvtEndsWithChar(const KVTString& s, const KVTString& c) {
  unsigned last = kvtLastCharPos(s);
  // The last character must be as long as c, which also makes an empty c never match.
  if (last == 0 || s.length() - last + 1 != c.length()) return 0;
  return std::memcmp(static_cast<const char*>(s) + last - 1, static_cast<const char*>(c),
                     c.length()) == 0 ? 1 : 0;
}

// Cuts the first line off rest and drops its line feed; a carriage return before it stays on the
// line. Without a line feed, rest is emptied, which lets a caller loop until nothing is left.
KVTString kvtTakeLine(KVTString& rest) {
  unsigned lf = rest.indexOf('\n');
  if (lf == 0) {
    KVTString line(rest);
    rest = "";
    return line;
  }
  KVTString line = rest.subString(1, lf - 1);
  rest.remove(1, lf);
  return line;
}

KVTString kvtTextBeforeNul(const KVTString& s) {
  const char* p = static_cast<const char*>(s);
  const void* nul = std::memchr(p, '\0', s.length());
  return nul ? KVTString(p, static_cast<unsigned>(static_cast<const char*>(nul) - p)) : s;
}

// Such a byte would break up a SET or SOURCE statement, which is written as a single line.
int kvtHoldsLineBreakOrNul(const KVTString& s) {
  const char* p = static_cast<const char*>(s);
  for (unsigned i = 0; i < s.length(); ++i) {
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') return 1;
  }
  return 0;
}

bool kvtEndsInContinuation(const KVTString& value, const KVTString& backslash) {
  KVTString text(value);
  text.stripTrailing();
  return kvtTrailingRun(text, backslash) % 2 == 1;
}

// Unlike the odd-run test, this strips every trailing backslash, doubled ones too, and the blanks
// between them.
KVTString kvtWithoutContinuation(const KVTString& line, const KVTString& backslash) {
  KVTString text(line);
  text.stripTrailing();
  while (backslash.length() && kvtEndsWithChar(text, backslash)) {
    text.remove(kvtLastCharPos(text), backslash.length());
    text.stripTrailing();
  }
  return text;
}

KVTString kvtJoinedContinuations(const KVTString& statement, const KVTString& backslash) {
  KVTString rest(statement);
  KVTString joined;
  while (rest.length() != 0) {
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (kvtEndsInContinuation(line, backslash)) {
      // Removes only the mark: of three closing backslashes, the two that stand for text remain.
      line.remove(kvtLastCharPos(line), backslash.length());
      line.stripTrailing();
    }
    if (line.length() == 0) continue;
    if (joined.length() != 0) joined += " ";
    joined += line;
  }
  return joined;
}

KVTString kvtEndedWithoutContinuation(const KVTString& line, const KVTString& backslash) {
  KVTString text(line);
  text.stripTrailing();
  // One more backslash makes the run even, so the next line is not drawn in.
  if (kvtEndsInContinuation(text, backslash)) text += backslash;
  return text;
}

KVTString kvtWithoutDanglingMark(const KVTString& text, const KVTString& backslash, bool java,
                                 unsigned& keptLength) {
  KVTString kept(text);
  kept.stripTrailing();
  if (java) {
    kept = kvtWithoutContinuation(kept, backslash);
    keptLength = kept.length();
    return kept;
  }
  if (kvtEndsInContinuation(kept, backslash)) {
    kept.remove(kvtLastCharPos(kept), backslash.length());
    kept.stripTrailing();
  }
  keptLength = kept.length();
  return kvtEndedWithoutContinuation(kept, backslash);
}

// Compares the whole first word, case included, so RUNWM or run begins no statement.
bool kvtBeginsStatement(const KVTString& line) {
  // The keywords of the statements a file holds, and the comment mark, which needs no
  // blank after it.
  static constexpr std::string_view kKeywords[] = {"RUN", "MENUITEM", "SET", "SOURCE", "VERSION"};
  const unsigned first = line.indexOfWord(1);
  if (first == 0) return false;
  const std::string_view word(static_cast<const char*>(line) + first - 1, line.lengthOfWord(1));
  if (word.front() == '!') return true;
  for (std::string_view keyword : kKeywords)
    if (word == keyword) return true;
  return false;
}
