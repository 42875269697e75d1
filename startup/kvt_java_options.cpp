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
// and an unclosed one runs to the end.
std::vector<KVTString> optionWords(const KVTString& text) {
  std::vector<KVTString> words;
  const char* p = static_cast<const char*>(text);
  unsigned n = text.length();
  unsigned i = 0;
  while (i < n) {
    while (i < n && isSpace(p[i])) ++i;
    if (i >= n) break;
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
    words.emplace_back(p + start, i - start);
  }
  return words;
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
  std::vector<KVTString> words = optionWords(stripped);
  bool seenClasspath = false, seenVerify = false, seenNoVerify = false, seenRemote = false;
  bool seenVerbose = false, seenVerboseGC = false, seenNoAsyncGC = false;
  const Literal sizeOption[3] = {kOss, kSs, kMx};
  KVTString* sizeField[3] = {&javaStackSize, &cStackSize, &maxHeapSize};
  int (*sizeCheck[3])(const KVTString&) = {validateJavaStackSize, validateCStackSize,
                                           validateMaxHeapSize};
  KVTString dash_d("-D");
  auto keep = [this](const KVTString& w) {
    if (otherOptions.length()) otherOptions += " ";
    otherOptions += w;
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
        classpath = cleanClasspath(words[++i]);
      } else {
        keep(w);  // no usable class path follows: kept as it stood
      }
      continue;
    }
    // Every verify word is taken, not only the first of each: only the winning
    // one is written back, so a second "-noverify" left beside a "-verify" would
    // be taken on the next reading and gone from the file after the next save.
    if (w == literals[kVerify]) { seenVerify = true; continue; }
    if (w == literals[kNoVerify]) { seenNoVerify = true; continue; }
    if (w == literals[kVerifyRemoteWord]) { seenRemote = true; continue; }
    if (w == literals[kVerbose] && flag(seenVerbose, verbose)) continue;
    if (w == literals[kVerboseGC] && flag(seenVerboseGC, verboseGC)) continue;
    if (w == literals[kNoAsyncGC] && flag(seenNoAsyncGC, noAsyncGC)) continue;
    bool taken = false;
    for (int s = 0; s < 3 && !taken; ++s) {
      const KVTString& option = literals[sizeOption[s]];
      if (!startsWith(w, option)) continue;
      KVTString value;
      if (w.length() == option.length()) {
        if (i + 1 >= words.size()) break;  // a last size switch is kept as it stood
        value = words[++i];
      } else if (isAsciiDigit(w[option.length() + 1])) {
        value = w.subString(option.length() + 1);
      } else {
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
      processPropertySet(w);
      continue;
    }
    keep(w);
  }
  // Of several verify words the strongest check wins, as it always has.
  if (seenNoVerify) verifyOption = kVerifyNo;
  if (seenRemote) verifyOption = kVerifyRemote;
  if (seenVerify) verifyOption = kVerifyAll;
  changeQuotes(properties);
}

void KVTJavaOptions::processPropertySet(const KVTString& line) {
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
  if (!validateProperty(p)) return;
  if (properties.length()) properties += "\n";
  properties += p;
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

void KVTJavaOptions::setProperties(const KVTString& text) {
  properties = "";
  KVTString rest(text);
  while (rest.length()) {
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (line.length()) processPropertySet(line);
  }
  changeQuotes(properties);
}

int KVTJavaOptions::setClasspath(const KVTString& text) {
  KVTString t(text);
  t.strip();
  classpath = "";
  if (t.length() == 0) return 1;
  if (kvtHoldsLineBreakOrNul(t)) return 0;
  const KVTString word = t.word(1);
  if (word.indexOf(literals[kQuote]) || word.indexOf(literals[kApostrophe])) return 0;
  classpath = cleanClasspath(word);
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

const KVTString& KVTJavaOptions::buildOptionsString() {
  optionsString = "";
  if (classpath.length()) {
    optionsString += literals[kClasspath];
    optionsString += " ";
    optionsString += classpath;
    if (addCPString == 1) optionsString += literals[kBootSuffix];
  }
  static const Literal verifyWords[] = {kVerify, kNoVerify, kVerifyRemoteWord};
  if (verifyOption >= 1 && verifyOption <= 3) {
    optionsString += " ";
    optionsString += literals[verifyWords[verifyOption - 1]];
  }
  if (noAsyncGC) optionsString += KVTString(" ") + literals[kNoAsyncGC];
  if (verbose) optionsString += KVTString(" ") + literals[kVerbose];
  if (verboseGC) optionsString += KVTString(" ") + literals[kVerboseGC];
  if (javaStackSize.length()) optionsString += KVTString(" ") + literals[kOss] + javaStackSize;
  if (cStackSize.length()) optionsString += KVTString(" ") + literals[kSs] + cStackSize;
  if (maxHeapSize.length()) optionsString += KVTString(" ") + literals[kMx] + maxHeapSize;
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
