/*
 * Sends the same texts through a plain converter from KVTFactory and through the converter a page
 * gets, and requires equal return values, rc, output bytes and logged events. Two small adapters
 * run the two string forms of Convert, and the fixture's convert wraps either of them and picks
 * out the events that one call added to the test log. The code sets come from the language table,
 * so a new table row is tested without a change here. Because a page converter that never took the
 * short way would pass every comparison, its type is checked as well.
 */
#include "foundation/kvt_ascii_run_converter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_string.h"
#include "ntshim/eventlog/eventlog.h"

namespace {

// Both helpers pass the length along, since the texts hold NUL bytes: in UCS-2 every ASCII
// character has one.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
KVTString kvt(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// UCS-2 big-endian from code points below U+10000.
std::string ucs2(std::initializer_list<unsigned> units) {
  std::string out;
  for (unsigned u : units) {
    // High byte first: 0x20AC gives 20 AC. Nothing is checked, so the cases can also build
    // surrogates.
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}
std::string ucs2(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// The code sets a page converts its UCS-2 files into: each of the language table's own
// and its substitute for browsers that want ISO 8859.
std::set<std::string> pageCodeSets() {
  std::set<std::string> sets;
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r) {
    const std::string locale = KVTLang::LangLocaleArray[r][KVTLang::kLocale];
    // Takes what follows the last dot, as CP1252 from xx_YY.CP1252. Without a dot, rfind gives
    // npos, adding 1 wraps to 0, and the whole text is the code set.
    const std::string own = locale.substr(locale.rfind('.') + 1);
    sets.insert(own);
    sets.insert(str(getIsoSubstituteCodePage(KVTString(own.c_str()))));
  }
  return sets;
}

struct Outcome {
  int result;
  int rc;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "result " << o.result << ", rc " << o.rc << ", bytes";
  // The bytes go through unsigned char because a signed char of 0xE9 would print as ffffffe9.
  for (unsigned char c : o.text) out << ' ' << std::hex << static_cast<unsigned>(c) << std::dec;
  return out;
}

Outcome viaKvtString(Converter* c, const std::string& text) {
  KVTString in = kvt(text);
  // The preset text and rc show whether a call wrote to them at all: a conversion that fails with
  // -1 must leave out alone just as the plain converter does.
  KVTString out("unchanged");
  int rc = 12345;
  const int result = c->Convert(in, out, rc);
  return {result, rc, str(out)};
}

// This form has its own override in both page converters, so each case runs through it too.
Outcome viaPlatformString(Converter* c, const std::string& text) {
  KvtPlatformString in(text);
  KvtPlatformString out(std::string("unchanged"));
  int rc = 12345;
  const int result = c->Convert(in, out, rc);
  return {result, rc, std::string(out.data(), out.length())};
}

// What a conversion gave and what it logged.
struct Logged {
  Outcome outcome;
  std::vector<std::string> events;  // type, id and inserts of each event written
  bool operator==(const Logged&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Logged& l) {
  out << l.outcome << "; events";
  for (const std::string& e : l.events) out << " [" << e << "]";
  return out;
}

class AsciiRunConverterTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a log to compare.
  void SetUp() override { ASSERT_TRUE(kvtOpenTestLog(log_)); }
  void TearDown() override { kvtCloseTestLog(log_); }

 public:
  // Public, because expectLikePlain is a free function and calls it from outside the fixture.
  template <typename Form>
  Logged convert(Converter* c, const std::string& text, Form form) {
    // The log keeps growing through a test, so only the records past this count belong to the call
    // below. This also makes the order in which EXPECT_EQ evaluates its two conversions
    // irrelevant.
    const std::size_t before = events().size();
    Logged logged{form(c, text), {}};
    std::vector<ntshim::EventRecord> all = events();
    for (std::size_t i = before; i < all.size(); ++i) {
      std::string e = std::to_string(all[i].type) + " " + std::to_string(all[i].eventId);
      for (const std::string& insert : all[i].inserts) e += " " + insert;
      logged.events.push_back(e);
    }
    return logged;
  }
  static std::vector<ntshim::EventRecord> events() {
    std::vector<ntshim::EventRecord> records;
    EXPECT_EQ(ntshim::readEvents("kvtcgi", records), 0);
    return records;
  }

 private:
  KvtTestLog log_;
};

struct Case {
  const char* what;
  std::string text;
};

// The converter a page reads with gives, for every page code set, the bytes, result, rc
// and logged events of the plain iconv converter.
void expectLikePlain(AsciiRunConverterTest& test, const char* source,
                     Converter* (*pageConverter)(const KVTString&), const std::vector<Case>& cases) {
  for (const std::string& codeSet : pageCodeSets()) {
    const KVTString target(codeSet.c_str());
    Converter* plain = KVTFactory::createConverter(codeSet.c_str(), source);
    Converter* page = pageConverter(target);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(page, nullptr);
    // With a converter that did not open, the page converter passes everything on, and two equal
    // failures would prove nothing.
    ASSERT_EQ(plain->isOpenFailed(), 0) << codeSet;
    // Every set of the table but the stateful BIG5-HKSCS takes the short way.
    EXPECT_EQ(dynamic_cast<KvtAsciiRunConverter*>(page) != nullptr, codeSet != "BIG5-HKSCS") << codeSet;
    for (const Case& c : cases) {
      EXPECT_EQ(test.convert(plain, c.text, viaKvtString), test.convert(page, c.text, viaKvtString))
          << source << " to " << codeSet << ": " << c.what;
      EXPECT_EQ(test.convert(plain, c.text, viaPlatformString), test.convert(page, c.text, viaPlatformString))
          << source << " to " << codeSet << ": " << c.what;
    }
    KVTFactory::deleteConverter(plain);
    // This frees the wrapped converter as well, which must not be deleted on its own.
    KVTFactory::deleteConverter(page);
  }
}

TEST_F(AsciiRunConverterTest, ConvertsUcs2AsThePlainConverterDoes) {
  std::string everyAscii;
  for (unsigned c = 0; c < 0x80; ++c) everyAscii += ucs2({c});
  // These 46 characters take 92 bytes, so where SSE2 is used, copying them as one run makes two
  // steps of 32 bytes and leaves 14 units to the plain loop.
  const std::string longAscii = ucs2("<td><input type=\"text\" name=\"KVT_SUB_X\"></td>\n");
  std::string runsOfEveryLength;  // ASCII runs of 0 to 40 characters, each ended by another
  // Runs of up to 7 characters between two others go to the wrapped converter with their
  // neighbours, and from 8 (kShortestDirectRun) on they are copied directly. Going up to 40 also
  // crosses the 4-unit and 16-unit steps of the scan, and the changing letter makes a misplaced
  // run visible.
  for (std::size_t n = 0; n <= 40; ++n) runsOfEveryLength += ucs2(std::string(n, 'a' + n % 26)) + ucs2({0xE9});
  // An odd length is turned away before any copying. A surrogate may be met only after a long run
  // has been copied; that partial output is then dropped and the wrapped converter starts again
  // from the first byte.
  expectLikePlain(*this, kKvtUcs2CodeSet, getUCS2ToTargetConverter, {
      {"ASCII runs of every length up to 40", runsOfEveryLength},
      {"empty", ""},
      {"every ASCII character, NUL included", everyAscii},
      {"Latin in ASCII", ucs2("Gr") + ucs2({0xFC, 0xDF}) + ucs2("e ") + ucs2({0x20AC}) + longAscii +
                             ucs2({0xE9}) + ucs2("t") + ucs2({0xE9}) + longAscii},
      {"Latin at both ends", ucs2({0xC0}) + longAscii + ucs2({0xFF})},
      {"CJK runs", ucs2({0x65E5, 0x672C}) + ucs2("ab") + ucs2({0x8A9E}) + longAscii +
                       ucs2({0x4E2D, 0x6587, 0xD55C, 0xAE00})},
      {"Cyrillic, Greek, Hebrew, Arabic, Thai",
       ucs2({0x0416, 0x0436}) + ucs2(" ") + ucs2({0x03A9, 0x03C9}) + longAscii + ucs2({0x05D0}) +
           ucs2("x") + ucs2({0x0628, 0x0E01}) + longAscii},
      {"characters without a counterpart anywhere", ucs2("a") + ucs2({0xE000, 0x2605}) + longAscii +
                                                        ucs2({0xFFFF}) + ucs2("z")},
      {"odd length", ucs2("abc") + std::string(1, 'd')},
      {"odd length after other characters", ucs2({0xE9}) + longAscii + std::string(1, '\0')},
      {"lone surrogate", longAscii + ucs2({0xD800}) + longAscii},
      {"surrogate pair", ucs2("x") + ucs2({0xD83D, 0xDE00}) + ucs2("y")},
      {"low surrogate first", ucs2({0xDC00, 0xD800}) + ucs2({0xE9})},
  });
}

TEST_F(AsciiRunConverterTest, ConvertsLatin1AsThePlainConverterDoes) {
  std::string every;
  for (unsigned c = 0; c < 0x100; ++c) every += static_cast<char>(c);
  const std::string longAscii = "KVT_TL5250*Font: courier 12\nKVT_TL5250*Wide: YES\n";
  std::string runsOfEveryLength;  // ASCII runs of 0 to 40 characters, each ended by another
  // One-byte text is scanned in words of 8 bytes, so these lengths end at every offset within a
  // word.
  for (std::size_t n = 0; n <= 40; ++n) runsOfEveryLength += std::string(n, 'a' + n % 26) + "\xE9";
  // In the last case the first letter and the long run are already converted when 0x81 fails, yet
  // out must stay unchanged. The literal with DF is split before the e because a hex escape would
  // take that letter as a further digit.
  expectLikePlain(*this, kKvtLatin1CodeSet, getLatin1ToTargetConverter, {
      {"ASCII runs of every length up to 40", runsOfEveryLength},
      {"empty", ""},
      {"every byte, the five the code page lacks included", every},
      {"Latin in ASCII", "Gr\xFC\xDF" "e \x80" + longAscii + "\xE9t\xE9" + longAscii},
      {"Latin at both ends", "\xC0" + longAscii + "\xFF"},
      {"a byte the code page lacks after others", "\xE9" + longAscii + "\xE9\x81" + longAscii},
  });
}

// Text in a page's code set, as a form posts it and a save writes it, converted into
// UCS-2 and into Latin-1: for every page code set the same bytes, result, rc and logged
// events as the plain iconv converter. Each case is given in UCS-2 and put into the
// code set by the plain converter; where the set lacks a character the case is skipped.
TEST_F(AsciiRunConverterTest, ConvertsPageTextAsThePlainConverterDoes) {
  std::string everyAscii;
  for (unsigned c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
  const std::string longAscii = "KVT_TL5250*Font: courier 12\nKVT_TL5250*Wide: YES\n";
  const std::vector<std::pair<const char*, std::string>> inUcs2 = {
      {"an e acute after ASCII", ucs2("caf") + ucs2({0xE9})},
      {"a Latin letter inside ASCII", ucs2(longAscii) + ucs2({0xDF}) + ucs2(longAscii)},
      {"CJK inside ASCII", ucs2("ab") + ucs2({0x65E5, 0x672C}) + ucs2(longAscii)},
      {"Cyrillic at the start", ucs2({0x0416}) + ucs2(longAscii)},
  };
  // A single high byte sends the whole text to the wrapped converter. In GBK, for one, 0x81 is a
  // lead byte and takes the K after it as its second byte, so that K is no ASCII character.
  const std::vector<Case> common = {
      {"empty", ""},
      {"every ASCII byte, NUL included", everyAscii},
      {"a long ASCII text", longAscii + longAscii + longAscii},
      {"bytes no code set reads as text", longAscii + "\xFF\xFE\xFD"},
      {"a lone high byte at the end", longAscii + "\x81"},
      {"a lone high byte before ASCII", "\x81" + longAscii},
  };
  for (const char* to : {kKvtUcs2CodeSet, kKvtLatin1CodeSet}) {
    // This compares pointers, not text, which works because the loop runs over these same two
    // constants.
    Converter* (*pageConverter)(const KVTString&) =
        to == kKvtUcs2CodeSet ? getTargetToUCS2Converter : getTargetToLatin1Converter;
    for (const std::string& codeSet : pageCodeSets()) {
      std::vector<Case> cases = common;
      Converter* into = KVTFactory::createConverter(codeSet.c_str(), kKvtUcs2CodeSet);
      for (const auto& [what, text] : inUcs2) {
        KVTString in = kvt(text), out;
        int rc = 0;
        // Only a result of 0 counts: with -2 the text holds substitutes and no longer the
        // character the case is named for.
        if (into->Convert(in, out, rc) == 0) cases.push_back({what, str(out)});
      }
      KVTFactory::deleteConverter(into);

      Converter* plain = KVTFactory::createConverter(to, codeSet.c_str());
      Converter* page = pageConverter(KVTString(codeSet.c_str()));
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(page, nullptr);
      ASSERT_EQ(plain->isOpenFailed(), 0) << codeSet;
      // BIG5-HKSCS is not in kvtIsAsciiRunCodeSet's list, so its page converter must be of another
      // type.
      EXPECT_EQ(dynamic_cast<KvtAsciiTextConverter*>(page) != nullptr, codeSet != "BIG5-HKSCS")
          << codeSet;
      for (const Case& c : cases) {
        EXPECT_EQ(convert(plain, c.text, viaKvtString), convert(page, c.text, viaKvtString))
            << codeSet << " to " << to << ": " << c.what;
        EXPECT_EQ(convert(plain, c.text, viaPlatformString), convert(page, c.text, viaPlatformString))
            << codeSet << " to " << to << ": " << c.what;
      }
      KVTFactory::deleteConverter(plain);
      KVTFactory::deleteConverter(page);
    }
  }
}

// The answer depends on the name alone, so no converter or log is needed. The refused sets show
// why ASCII bytes cannot just be copied: ISO-2022-JP switches sets by escape sequences, UTF-7
// encodes other characters in ASCII bytes, and UCS-2BE uses two bytes for each character.
TEST(AsciiRunCodeSetTest, OnlyStatelessAsciiSetsTakeTheShortWay) {
  const struct {
    const char* codeSet;
    bool direct;
  } cases[] = {
      {"UTF-8", true},         {"CP1252", true},       {"ISO-8859-2", true},  {"GBK", true},
      {"WINDOWS-31J", true},   {"BIG5-HKSCS", false},  {"ISO-2022-JP", false}, {"UTF-7", false},
      {"UCS-2BE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kvtIsAsciiRunCodeSet(KVTString(c.codeSet)), c.direct) << c.codeSet;
}

}  // namespace
