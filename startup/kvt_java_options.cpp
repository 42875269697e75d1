#include "startup/kvt_java_options.h"

#include <cstring>
#include <vector>

#include "foundation/kvt_converter.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

const char* const kLiteralTexts[] = {
    "k", "m", "\"", "&quot;", "'", ":${BOOTPATH}/java/classes.zip", "-verify", "-noverify",
    "-verifyremote", "-verbose", "-verbosegc", "-noasyncgc", "-oss", "-ss", "-mx", "-classpath",
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Words of an option text; a quoted run ("..." or '...') does not split a word,
// and an unclosed one runs to the end (openAtEnd is then set). gaps gets the blanks
// before each word.
std::vector<KVTString> optionWords(const KVTString& text, std::vector<KVTString>& gaps, bool& openAtEnd) {
  openAtEnd = false;
  std::vector<KVTString> words;
  const char* p = static_cast<const char*>(text);
  unsigned n = text.length();
  unsigned i = 0;
  while (i < n) {
    const unsigned gapStart = i;
    while (i < n && isSpace(p[i])) ++i;
    if (i >= n) break;
    gaps.emplace_back(p + gapStart, i - gapStart);
    unsigned start = i;
    char open = 0;
    while (i < n && (open || !isSpace(p[i]))) {
      if (open) {
        if (p[i] == open) open = 0;
      } else if (p[i] == '"' || p[i] == '\'') {
        open = p[i];
      }
      ++i;
    }
    openAtEnd = open != 0;
    words.emplace_back(p + start, i - start);
  }
  return words;
}

// True when the text ends inside a quote it opened.
bool endsInOpenQuote(const KVTString& text) {
  std::vector<KVTString> gaps;
  bool open = false;
  optionWords(text, gaps, open);
  return open;
}

bool startsWith(const KVTString& s, const KVTString& prefix) {
  return prefix.length() && s.length() >= prefix.length() &&
         std::memcmp(static_cast<const char*>(s), static_cast<const char*>(prefix), prefix.length()) == 0;
}

// Splits a size text into its number and unit letter (0 when none); 0 when the
// text is no size at all.
int sizeParts(const KVTString& size, KVTString& number, char& unit) {
  if (size.length() == 0) return 0;
  char last = size[size.length()];
  unit = 0;
  number = size;
  if (isAsciiLetter(last)) {
    unit = last;
    number = size.subString(1, size.length() - 1);
  }
  if (number.length() == 0 || !number.isDigits()) return 0;
  return 1;
}

int validateLargeSize(const KVTString& size) {
  KVTString number;
  char unit = 0;
  if (!sizeParts(size, number, unit)) return 0;
  unsigned n = number.asUnsigned();
  if (unit == 'k') return n >= 10 ? 1 : 0;
  if (unit == 'm') return n >= 1 ? 1 : 0;
  return n >= 10240 ? 1 : 0;
}

}  // namespace

KVTJavaOptions::KVTJavaOptions() = default;

KVTJavaOptions::KVTJavaOptions(Converter* converter, const int flag)
    : codeToJobP(converter), addCPString(flag) {
  setUpStrings();
}

KVTJavaOptions::KVTJavaOptions(const KVTString& text, const KVTString version, const int flag,
                               Converter* converter)
    : codeToJobP(converter), addCPString(flag), fileVersion(version) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitJavaOptions, 1));
  setUpStrings();
  parse(text);
}

KVTJavaOptions::KVTJavaOptions(const KVTJavaOptions& other) { copyFields(other); }

KVTJavaOptions& KVTJavaOptions::operator=(const KVTJavaOptions& other) {
  if (this != &other) copyFields(other);
  return *this;
}

KVTJavaOptions::~KVTJavaOptions() = default;

void KVTJavaOptions::copyFields(const KVTJavaOptions& other) {
  codeToJobP = other.codeToJobP;
  setUpStrings();
  verifyOption = other.verifyOption;
  verbose = other.verbose;
  verboseGC = other.verboseGC;
  noAsyncGC = other.noAsyncGC;
  javaStackSize = other.javaStackSize;
  cStackSize = other.cStackSize;
  maxHeapSize = other.maxHeapSize;
  properties = other.properties;
  classpath = other.classpath;
  otherOptions = other.otherOptions;
  readWords = other.readWords;
  readClasspathWord = other.readClasspathWord;
  readOpenAtEnd = other.readOpenAtEnd;
  for (int i = 0; i < kOwnerCount; ++i) readPieces[i] = other.readPieces[i];
  addCPString = other.addCPString;
  optionsString = "";
  propertiesString = "";
}

void KVTJavaOptions::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  setUpStrings();
}

void KVTJavaOptions::setUpStrings() {
  for (int i = 0; i < kLiteralCount; ++i) {
    literals[i] = kLiteralTexts[i];
    if (codeToJobP) {
      int rc = 0;
      codeToJobP->Convert(literals[i], literals[i], rc);
    }
  }
}

KVTString KVTJavaOptions::cleanClasspath(const KVTString& word) const {
  // The marker goes wherever it stands, however often: taking only its last one would
  // take one more at every save of a path that holds it twice. Then the boot suffix
  // the writer adds, once; should taking it join a new marker, that goes too.
  static const char kMarker[] = ":DAVUREVODI";
  const KVTString& boot = literals[kBootSuffix];
  KVTString path(word);
  for (;;) {
    while (unsigned at = path.lastIndexOf(kMarker)) path.remove(at, sizeof kMarker - 1);
    const unsigned at = boot.length() ? path.lastIndexOf(boot) : 0;
    if (at) path.remove(at, boot.length());
    if (at == 0 || path.indexOf(kMarker) == 0) return path;
  }
}

void KVTJavaOptions::parse(const KVTString& text) {
  KVTString stripped(text);
  stripped.strip();
  std::vector<KVTString> gaps;
  std::vector<KVTString> words = optionWords(stripped, gaps, readOpenAtEnd);
  std::vector<Owner> owners(words.size(), kOwnNone);
  bool seenClasspath = false, seenVerify = false, seenNoVerify = false, seenRemote = false;
  bool seenVerbose = false, seenVerboseGC = false, seenNoAsyncGC = false;
  const Literal sizeOption[3] = {kOss, kSs, kMx};
  const Owner sizeOwner[3] = {kOwnJavaStack, kOwnCStack, kOwnMaxHeap};
  KVTString* sizeField[3] = {&javaStackSize, &cStackSize, &maxHeapSize};
  int (*sizeCheck[3])(const KVTString&) = {validateJavaStackSize, validateCStackSize,
                                           validateMaxHeapSize};
  KVTString dash_d("-D");
  auto keep = [&](std::size_t at) {
    if (owners[at] == kOwnNone) owners[at] = kOwnOther;  // a repeated flag stays the flag's
    if (otherOptions.length()) otherOptions += " ";
    otherOptions += words[at];
  };
  auto flag = [](bool& seen, int& field) {
    if (seen) return false;
    seen = true;
    field = 1;
    return true;
  };
  verifyOption = kVerifyNone;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const KVTString& w = words[i];
    if (!seenClasspath && w == literals[kClasspath]) {
      seenClasspath = true;
      if (i + 1 < words.size() && words[i + 1].numWords() == 1 &&
          words[i + 1].indexOf(literals[kQuote]) == 0 && words[i + 1].indexOf(literals[kApostrophe]) == 0) {
        owners[i] = owners[i + 1] = kOwnClasspath;
        readClasspathWord = words[++i];
        classpath = cleanClasspath(readClasspathWord);
      } else {
        keep(i);  // no usable class path follows: kept as it stood
      }
      continue;
    }
    // Every verify word is taken, not only the first of each: only the winning
    // one is written back, so a second "-noverify" left beside a "-verify" would
    // be taken on the next reading and gone from the file after the next save.
    if (w == literals[kVerify] || w == literals[kNoVerify] || w == literals[kVerifyRemoteWord]) {
      owners[i] = kOwnVerify;
      (w == literals[kVerify] ? seenVerify : w == literals[kNoVerify] ? seenNoVerify : seenRemote) = true;
      continue;
    }
    // A repeated flag is kept as another option, but it belongs to the flag:
    // turning the flag off takes every one of its words.
    if (w == literals[kVerbose]) owners[i] = kOwnVerbose;
    if (w == literals[kVerboseGC]) owners[i] = kOwnVerboseGC;
    if (w == literals[kNoAsyncGC]) owners[i] = kOwnNoAsyncGC;
    if (w == literals[kVerbose] && flag(seenVerbose, verbose)) continue;
    if (w == literals[kVerboseGC] && flag(seenVerboseGC, verboseGC)) continue;
    if (w == literals[kNoAsyncGC] && flag(seenNoAsyncGC, noAsyncGC)) continue;
    bool taken = false;
    for (int s = 0; s < 3 && !taken; ++s) {
      const KVTString& option = literals[sizeOption[s]];
      if (!startsWith(w, option)) continue;
      KVTString value;
      owners[i] = sizeOwner[s];
      if (w.length() == option.length()) {
        if (i + 1 >= words.size()) {
          owners[i] = kOwnNone;
          break;  // a last size switch is kept as it stood
        }
        owners[i + 1] = sizeOwner[s];
        value = words[++i];
      } else if (isAsciiDigit(w[option.length() + 1])) {
        value = w.subString(option.length() + 1);
      } else {
        owners[i] = kOwnNone;
        continue;  // another option that merely begins like this one
      }
      // Every occurrence is taken; the last valid size counts, so none is left
      // to be taken instead on the next reading.
      taken = true;
      value.strip();
      if (sizeCheck[s](value)) *sizeField[s] = value;
    }
    if (taken) continue;
    KVTString unquoted(w);
    if (unquoted.length() && (unquoted[1] == '"' || unquoted[1] == '\'')) unquoted.remove(1, 1);
    if (startsWith(unquoted, dash_d)) {
      // A property the set refuses is no option of the page's: it stays in the
      // text as it stood.
      if (processPropertySet(w)) owners[i] = kOwnProperties;
      continue;
    }
    keep(i);
  }
  // Of several verify words the strongest check wins, as it always has.
  if (seenNoVerify) verifyOption = kVerifyNo;
  if (seenRemote) verifyOption = kVerifyRemote;
  if (seenVerify) verifyOption = kVerifyAll;
  changeQuotes(properties);
  readWords.clear();
  for (std::size_t i = 0; i < words.size(); ++i) readWords.push_back({gaps[i], words[i], owners[i]});
  for (int o = kOwnNone + 1; o < kOwnerCount; ++o) readPieces[o] = piece(static_cast<Owner>(o));
}

int KVTJavaOptions::processPropertySet(const KVTString& line) {
  KVTString p(line);
  p.strip();
  for (const KVTString* q : {&literals[kQuote], &literals[kApostrophe]}) {
    if (startsWith(p, *q)) {
      p.remove(1, q->length());
      if (p.length() >= q->length() && p.subString(p.length() - q->length() + 1) == *q) {
        p.remove(p.length() - q->length() + 1, q->length());
      }
      break;
    }
  }
  if (startsWith(p, KVTString("-D"))) p.remove(1, 2);
  if (!validateProperty(p)) return 0;
  if (properties.length()) properties += "\n";
  properties += p;
  return 1;
}

int KVTJavaOptions::validateProperty(const KVTString& property) const {
  KVTString p(property);
  p.strip();
  if (kvtHoldsLineBreakOrNul(p)) return 0;
  unsigned eq = p.indexOf('=');
  if (eq == 0) {
    if (p.numWords() != 1) return 0;
  } else if (p.subString(1, eq - 1).numWords() != 1) {
    return 0;
  }
  // A property holding both kinds of quote cannot be enclosed on output; the
  // entity counts as a double quote, since it turns back into one.
  bool dq = p.indexOf(literals[kQuote]) || p.indexOf(literals[kQuoteEntity]);
  bool ap = p.indexOf(literals[kApostrophe]) != 0;
  return dq && ap ? 0 : 1;
}

void KVTJavaOptions::changeQuotes(KVTString& text) const {
  kvtChangeQuotes(text, literals[kQuote], literals[kQuoteEntity]);
}

int KVTJavaOptions::setProperties(const KVTString& text) {
  properties = "";
  int all = 1;
  KVTString rest(text);
  while (rest.length()) {
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (line.length() && !processPropertySet(line)) all = 0;
  }
  changeQuotes(properties);
  return all;
}

int KVTJavaOptions::setClasspath(const KVTString& text) {
  KVTString t(text);
  t.strip();
  classpath = "";
  if (t.length() == 0) return 1;
  if (kvtHoldsLineBreakOrNul(t)) return 0;
  // The class path is the one word after "-classpath": a path with a blank would be cut
  // at it, the rest taken for the class, and a quote is never read as the path's.
  if (t.numWords() != 1) return 0;
  if (t.indexOf(literals[kQuote]) || t.indexOf(literals[kApostrophe])) return 0;
  classpath = cleanClasspath(t);
  return 1;
}

int KVTJavaOptions::setOtherOptions(const KVTString& text) {
  KVTString t(text);
  t.strip();
  if (kvtHoldsLineBreakOrNul(t)) return 0;
  otherOptions = t;
  return 1;
}

void KVTJavaOptions::splitSizeStr(const KVTString& size, KVTString& number, KVTString& unit) const {
  if (size.length() == 0) {
    number = "";
    return;
  }
  char last = size[size.length()];
  if (isAsciiLetter(last)) {
    number = size.subString(1, size.length() - 1);
    unit = last == 'k' ? "K" : last == 'm' ? "M" : "B";
  } else {
    number = size;
    unit = "B";
  }
  if (number.length() == 0 || !number.isDigits()) number = "";
}

void KVTJavaOptions::buildSizeStr(KVTString& size, const KVTString& number,
                                  const KVTString& unit) const {
  if (number.length() == 0 || !number.isDigits()) {
    size = "";
    return;
  }
  size = number;
  if (unit == "K") size += literals[kKilo];
  if (unit == "M") size += literals[kMega];
}

void KVTJavaOptions::getJavaStackSize(KVTString& n, KVTString& u) const { splitSizeStr(javaStackSize, n, u); }
void KVTJavaOptions::getCStackSize(KVTString& n, KVTString& u) const { splitSizeStr(cStackSize, n, u); }
void KVTJavaOptions::getMaxHeapSize(KVTString& n, KVTString& u) const { splitSizeStr(maxHeapSize, n, u); }

namespace {
void setSize(KVTString& field, const KVTString& text, int (*check)(const KVTString&)) {
  KVTString t(text);
  t.strip();
  field = "";
  if (t.length() && check(t)) field = t;
}
}  // namespace

void KVTJavaOptions::setJavaStackSize(const KVTString& t) { setSize(javaStackSize, t, validateJavaStackSize); }
void KVTJavaOptions::setCStackSize(const KVTString& t) { setSize(cStackSize, t, validateCStackSize); }
void KVTJavaOptions::setMaxHeapSize(const KVTString& t) { setSize(maxHeapSize, t, validateMaxHeapSize); }

void KVTJavaOptions::setJavaStackSize(const KVTString& number, const KVTString& unit) {
  KVTString size;
  buildSizeStr(size, number, unit);
  javaStackSize = validateJavaStackSize(size) ? size : KVTString();
}
void KVTJavaOptions::setCStackSize(const KVTString& number, const KVTString& unit) {
  KVTString size;
  buildSizeStr(size, number, unit);
  cStackSize = validateCStackSize(size) ? size : KVTString();
}
void KVTJavaOptions::setMaxHeapSize(const KVTString& number, const KVTString& unit) {
  KVTString size;
  buildSizeStr(size, number, unit);
  maxHeapSize = validateMaxHeapSize(size) ? size : KVTString();
}

int KVTJavaOptions::validateJavaStackSize(const KVTString& size) { return validateLargeSize(size); }
int KVTJavaOptions::validateMaxHeapSize(const KVTString& size) { return validateLargeSize(size); }

int KVTJavaOptions::validateCStackSize(const KVTString& size) {
  KVTString number;
  char unit = 0;
  if (!sizeParts(size, number, unit)) return 0;
  unsigned n = number.asUnsigned();
  if (unit == 'k') return n >= 32 && n <= 128 ? 1 : 0;
  if (unit == 'm') return 0;
  return n >= 32768 && n <= 131072 ? 1 : 0;
}

const KVTString& KVTJavaOptions::buildPropertiesOptions() {
  propertiesString = "";
  KVTString rest(properties);
  while (rest.length()) {
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (line.length() == 0) continue;
    KVTString property = KVTString("-D") + line;
    kvtChangeQuotesBack(property, literals[kQuote], literals[kQuoteEntity]);
    const KVTString& enclose = property.indexOf(literals[kQuote]) ? literals[kApostrophe] : literals[kQuote];
    propertiesString += " ";
    propertiesString += enclose;
    propertiesString += property;
    propertiesString += enclose;
  }
  return propertiesString;
}

KVTString KVTJavaOptions::piece(Owner owner) {
  static const Literal verifyWords[] = {kVerify, kNoVerify, kVerifyRemoteWord};
  auto size = [this](Literal option, const KVTString& value) {
    return value.length() ? literals[option] + value : KVTString();
  };
  switch (owner) {
    case kOwnClasspath:
      if (classpath.length() == 0) return KVTString();
      return literals[kClasspath] + " " + classpath + (addCPString == 1 ? literals[kBootSuffix] : KVTString());
    case kOwnVerify:
      return verifyOption >= 1 && verifyOption <= 3 ? literals[verifyWords[verifyOption - 1]] : KVTString();
    case kOwnNoAsyncGC: return noAsyncGC ? literals[kNoAsyncGC] : KVTString();
    case kOwnVerbose: return verbose ? literals[kVerbose] : KVTString();
    case kOwnVerboseGC: return verboseGC ? literals[kVerboseGC] : KVTString();
    case kOwnJavaStack: return size(kOss, javaStackSize);
    case kOwnCStack: return size(kSs, cStackSize);
    case kOwnMaxHeap: return size(kMx, maxHeapSize);
    case kOwnProperties: {
      // Each property after one blank: without the first one.
      KVTString text = buildPropertiesOptions();
      return text.length() ? text.subString(2) : text;
    }
    case kOwnOther: return otherOptions;
    default: return KVTString();
  }
}

const KVTString& KVTJavaOptions::buildOptionsString() {
  optionsString = piece(kOwnClasspath);
  for (int o = kOwnVerify; o < kOwnProperties; ++o) {
    const KVTString p = piece(static_cast<Owner>(o));
    if (p.length()) optionsString += KVTString(" ") + p;
  }
  if (properties.length()) {
    optionsString += " ";
    optionsString += buildPropertiesOptions();
  }
  if (otherOptions.length()) {
    optionsString += " ";
    optionsString += otherOptions;
  }
  return optionsString;
}

void KVTJavaOptions::takeChanges(const KVTJavaOptions& typed) {
  // The values only: what was read stays, so editedOptionsString finds a value
  // typed again as it was read unchanged, and an option read that the page cannot
  // show (a size out of its range, a property it refuses) stays as it stood.
  classpath = typed.classpath;
  verifyOption = typed.verifyOption;
  verbose = typed.verbose;
  verboseGC = typed.verboseGC;
  noAsyncGC = typed.noAsyncGC;
  javaStackSize = typed.javaStackSize;
  cStackSize = typed.cStackSize;
  maxHeapSize = typed.maxHeapSize;
  properties = typed.properties;
  otherOptions = typed.otherOptions;
}

KVTString KVTJavaOptions::editedOptionsString() {
  KVTString now[kOwnerCount];
  bool changed[kOwnerCount] = {};
  bool placed[kOwnerCount] = {};
  for (int o = kOwnNone + 1; o < kOwnerCount; ++o) {
    now[o] = piece(static_cast<Owner>(o));
    changed[o] = !(now[o] == readPieces[o]);
  }
  // The writer adds the boot suffix to every class path and drops the marker: a
  // path read otherwise is written so, or the terminal would start without them.
  if (addCPString == 1 && readClasspathWord.length() && classpath.length() &&
      !(readClasspathWord == classpath + literals[kBootSuffix])) {
    changed[kOwnClasspath] = true;
  }
  // New words go at the end, but a text read that ends inside an open quote would
  // take them into that quote: they go before its last word then.
  auto appendChanged = [&](KVTString& text) {
    for (int o = kOwnNone + 1; o < kOwnerCount; ++o) {
      if (!changed[o] || placed[o] || now[o].length() == 0) continue;
      placed[o] = true;
      if (text.length()) text += " ";
      text += now[o];
    }
  };
  KVTString text;
  for (std::size_t i = 0; i < readWords.size(); ++i) {
    const ReadWord& w = readWords[i];
    const bool asRead = w.owner == kOwnNone || !changed[w.owner];
    if (asRead && readOpenAtEnd && i + 1 == readWords.size()) {
      appendChanged(text);
      if (text.length() && w.gap.length() == 0) text += " ";
    }
    if (asRead) {
      text += w.gap + w.text;
    } else if (!placed[w.owner] && !endsInOpenQuote(now[w.owner])) {
      // The option's new words take the place of its first one; its other words go.
      // Words typed with a quote left open would take in what follows: they go last.
      placed[w.owner] = true;
      if (now[w.owner].length()) text += w.gap + now[w.owner];
    }
  }
  appendChanged(text);
  // Without its first word the text would begin with that word's follower's blanks.
  return text.stripLeading();
}
