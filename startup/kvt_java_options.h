// KVTJavaOptions models the option part of the command line that starts the
// terminals' Java VM: class path, class verification, three diagnostic flags,
// three memory sizes and any number of -D system properties. It parses an
// option text, lets the pages read and set each field with validation, and
// rebuilds a canonical option text (buildOptionsString).
//
// Used by the java program element of startup files (addCPString 1: the boot
// class-path suffix is appended to a class path on output) and by the Java VM
// settings pages (addCPString 0).
//
// The option text is read as words in which quoted runs ("..." or '...') do
// not split, and options are recognised only as whole words (sizes may carry
// their value attached: -mx32m). Words that are no option of this class are
// kept, in order, and written back after the properties, so an option text
// survives a parse and rebuild. The properties field holds one property a line
// (name or name=value, without -D), with double quotes as "&quot;".
//
// No operation reports an error: a refused value leaves the field empty or the
// property out, and the caller learns of it by reading the field back. The
// converter is borrowed; the default-constructed set needs setCodeToJobP before
// use.
//
// A set parsed from a text remembers that text word by word, with the blanks
// between the words and the option each word belongs to. editedOptionsString
// gives that text back with only the options whose value changed since the
// reading rewritten (in the place of their first word; a new one at the end):
// words no field shows, sizes the class cannot hold and properties it would
// refuse stay as they stood, with their spacing. An unchanged set gives the
// text it was read from. The words kept as other options count as one option
// of their own (getOtherOptions): they stay while that text is unchanged. With
// the boot suffix on (addCPString 1), a class path read without it, or with
// the product marker, counts as changed, so it is written as the writer writes
// every class path. New options go before the last word of a text that ends
// inside an open quote, which would take them in.
#ifndef KVT_STARTUP_KVT_JAVA_OPTIONS_H_
#define KVT_STARTUP_KVT_JAVA_OPTIONS_H_

#include <vector>

#include "foundation/kvt_string.h"

class Converter;

// Class verification (one byte): 0 none, 1 -verify, 2 -noverify, 3 -verifyremote.
enum VerifyOption : unsigned char {
  kVerifyNone = 0,
  kVerifyAll = 1,
  kVerifyNo = 2,
  kVerifyRemote = 3,
};

class KVTJavaOptions {
 public:
  KVTJavaOptions();
  KVTJavaOptions(Converter* converter, const int addCPString);
  KVTJavaOptions(const KVTString& text, const KVTString version, const int addCPString,
                 Converter* converter);
  KVTJavaOptions(const KVTJavaOptions& other);
  KVTJavaOptions& operator=(const KVTJavaOptions& other);
  ~KVTJavaOptions();

  const VerifyOption& getVerifyOption() const { return verifyOption; }
  void setVerifyOption(const VerifyOption& v) { verifyOption = v; }
  int isVerbose() const { return verbose; }
  int isVerboseGC() const { return verboseGC; }
  int isNoAsyncGC() const { return noAsyncGC; }
  void setVerbose() { verbose = 1; }
  void setVerboseGC() { verboseGC = 1; }
  void setNoAsyncGC() { noAsyncGC = 1; }
  void resetVerbose() { verbose = 0; }
  void resetVerboseGC() { verboseGC = 0; }
  void resetNoAsyncGC() { noAsyncGC = 0; }

  // Size texts: digits and an optional unit letter ("k" or "m").
  const KVTString& getJavaStackSize() const { return javaStackSize; }
  const KVTString& getCStackSize() const { return cStackSize; }
  const KVTString& getMaxHeapSize() const { return maxHeapSize; }
  // As a page pair: number and unit "K", "M" or "B"; an empty size gives an
  // empty number and leaves unit untouched.
  void getJavaStackSize(KVTString& number, KVTString& unit) const;
  void getCStackSize(KVTString& number, KVTString& unit) const;
  void getMaxHeapSize(KVTString& number, KVTString& unit) const;
  void setJavaStackSize(const KVTString& text);
  void setCStackSize(const KVTString& text);
  void setMaxHeapSize(const KVTString& text);
  void setJavaStackSize(const KVTString& number, const KVTString& unit);
  void setCStackSize(const KVTString& number, const KVTString& unit);
  void setMaxHeapSize(const KVTString& number, const KVTString& unit);

  const KVTString& getProperties() const { return properties; }
  // Replaces the properties by the lines of text (LF-separated); 1 when every
  // non-empty line was taken, 0 when one was refused (and left out).
  int setProperties(const KVTString& text);
  const KVTString& getClasspath() const { return classpath; }
  // Takes the stripped text, one word, as the class path. A text of more words is
  // refused, as the statement holds the path as one word, and so is one holding a quote
  // or an apostrophe, which the reader never takes for a class path, or CR, LF or NUL:
  // the class path is then empty and 0 returned.
  int setClasspath(const KVTString& text);
  // Option words this class does not model, as read, one blank between them.
  const KVTString& getOtherOptions() const { return otherOptions; }
  // Replaces them (stripped); a text holding CR, LF or NUL is refused and
  // leaves them as they were. 1 when taken.
  int setOtherOptions(const KVTString& text);

  Converter* getCodeToJobP() const { return codeToJobP; }
  void setCodeToJobP(Converter* converter);
  int getAddCPString() const { return addCPString; }
  void setAddCPString(const int flag) { addCPString = flag; }

  const KVTString& buildOptionsString();
  // The text read, with only the options changed since rewritten (see above).
  KVTString editedOptionsString();
  // Takes the option values of typed (the options as a page posted them back)
  // and keeps the text read, so that editedOptionsString rewrites only the
  // options whose value typed changed.
  void takeChanges(const KVTJavaOptions& typed);

  static int validateJavaStackSize(const KVTString& size);
  static int validateCStackSize(const KVTString& size);
  static int validateMaxHeapSize(const KVTString& size);
  // One word, or name=value with a one-word name; never both quote kinds, and
  // never a CR, LF or NUL.
  int validateProperty(const KVTString& property) const;

 private:
  enum Literal {
    kKilo, kMega, kQuote, kQuoteEntity, kApostrophe, kBootSuffix, kVerify, kNoVerify,
    kVerifyRemoteWord, kVerbose, kVerboseGC, kNoAsyncGC, kOss, kSs, kMx, kClasspath,
    kLiteralCount
  };

  // What each word of the text read belongs to; the options in the order
  // buildOptionsString writes them.
  enum Owner : unsigned char {
    kOwnNone, kOwnClasspath, kOwnVerify, kOwnNoAsyncGC, kOwnVerbose, kOwnVerboseGC,
    kOwnJavaStack, kOwnCStack, kOwnMaxHeap, kOwnProperties, kOwnOther, kOwnerCount
  };
  struct ReadWord {
    KVTString gap;  // the blanks before the word
    KVTString text;
    Owner owner;
  };

  void setUpStrings();
  // The option's words as buildOptionsString writes them, empty when unset.
  KVTString piece(Owner owner);
  const KVTString& buildPropertiesOptions();
  // 1 when the property was taken.
  int processPropertySet(const KVTString& line);
  void changeQuotes(KVTString& text) const;
  void splitSizeStr(const KVTString& size, KVTString& number, KVTString& unit) const;
  void buildSizeStr(KVTString& size, const KVTString& number, const KVTString& unit) const;
  // Class path without the product and boot suffixes.
  KVTString cleanClasspath(const KVTString& word) const;
  void parse(const KVTString& text);
  void copyFields(const KVTJavaOptions& other);

  Converter* codeToJobP = nullptr;
  int addCPString = 0;
  KVTString fileVersion;
  KVTString optionsString;
  KVTString propertiesString;
  KVTString literals[kLiteralCount];
  VerifyOption verifyOption = kVerifyNone;
  int verbose = 0;
  int verboseGC = 0;
  int noAsyncGC = 0;
  KVTString javaStackSize;
  KVTString cStackSize;
  KVTString maxHeapSize;
  KVTString properties;
  KVTString classpath;
  KVTString otherOptions;
  std::vector<ReadWord> readWords;
  KVTString readPieces[kOwnerCount];
  KVTString readClasspathWord;  // the class path word as read, with its suffixes
  bool readOpenAtEnd = false;   // the text read ends inside an open quote
};

#endif  // KVT_STARTUP_KVT_JAVA_OPTIONS_H_
