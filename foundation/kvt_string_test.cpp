/*
 * Pins down how KVTString behaves: capacity and growth, assignment, searching, editing, words,
 * number reading and comparison. Most tests build a short string, make one call and compare the
 * result as raw bytes with its full length, so embedded NULs count as content. Where many boundary
 * inputs matter, a table of cases feeds a loop that makes the same checks for each row. No state
 * is shared between tests, but inside a test a string is often edited step by step, so later
 * expectations depend on the lines before them.
 */
#include "foundation/kvt_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The length comes from the string and not from a search for a NUL, so "a\0b" built with length 3
// compares as three bytes. Converting through const char* alone would stop after "a" and hide
// whatever follows.
std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// The expected capacities equal n + 2 rounded up to a multiple of 16: 14 gives 16, 15 gives 17 and
// so 32, 30 gives 32, 31 gives 33 and so 48. The lengths sit on both sides of each step.
TEST(KVTStringTest, InitialCapacityFollowsTheSixteenByteRule) {
  for (auto [n, capacity] : {std::pair{0u, 16u}, {14u, 16u}, {15u, 32u}, {30u, 32u}, {31u, 48u}}) {
    std::string text(n, 'x');
    EXPECT_EQ(KVTString(text.c_str()).getCapacity(), capacity) << n;
    EXPECT_EQ(KVTString(text.data(), n).getCapacity(), capacity) << n;
  }
  EXPECT_EQ(KVTString().getCapacity(), 16u);
  EXPECT_EQ(KVTString('c').getCapacity(), 16u);
}

TEST(KVTStringTest, JoinKeepsEveryByteAndTakesANewStringsCapacity) {
  const std::string nul("a\0b", 3);
  const std::string thirty(30, 'x');
  struct Case {
    std::string left, right;
  };
  for (const Case& c : {Case{"", ""}, Case{"ab", ""}, Case{"", "cd"}, Case{nul, nul},
                        Case{thirty, "y"}, Case{"y", thirty}, Case{thirty, thirty}}) {
    const KVTString left(c.left.data(), static_cast<unsigned>(c.left.size()));
    const KVTString right(c.right.data(), static_cast<unsigned>(c.right.size()));
    const KVTString joined = left + right;
    EXPECT_EQ(bytes(joined), c.left + c.right);
    // The reference is a string built afresh from the same bytes, so spare room in either operand
    // must not show in the sum. A grow count of 0 says that joining does not count as a growth.
    EXPECT_EQ(joined.getCapacity(), KVTString(bytes(joined).data(), joined.length()).getCapacity());
    EXPECT_EQ(joined.getGrowCount(), 0);
    EXPECT_EQ(bytes(left + KvtPlatformString(c.right)), c.left + c.right);
  }
  // Both sides may be the same string.
  KVTString self("abc");
  self = self + self;
  EXPECT_EQ(bytes(self), "abcabc");
  EXPECT_EQ(bytes(thirty.c_str() + KVTString(nul.data(), 3)), thirty + nul);
}

TEST(KVTStringTest, GrowthStepsRiseBy32UpTo1024) {
  KVTString s;
  s += "12345678901234567890";
  EXPECT_EQ(s.getCapacity(), 32u);
  EXPECT_EQ(s.getGrowCount(), 1);
  // need 33 with step 64 gives 64.
  s += "1234567890123";
  EXPECT_EQ(s.getCapacity(), 64u);
  EXPECT_EQ(s.getGrowCount(), 2);
  // Two growths have already happened above, so the next one is the third and its step is 32 * 3 =
  // 96.
  for (unsigned step = 3; step <= 40; ++step) {
    // Asking for one more than the capacity forces exactly one growth per pass, which keeps the
    // loop variable equal to the number of growths.
    unsigned need = s.getCapacity() + 1;
    s.resizeInBuff(need);
    unsigned expectedStep = step >= 32 ? 1024u : 32u * step;
    // The division rounds down and the + 1 goes to the next multiple above it. For the third
    // growth need is 65, so 96 * (65 / 96 + 1) = 96; for the 33rd it is 1025, so 1024 * (1025 /
    // 1024 + 1) = 2048.
    EXPECT_EQ(s.getCapacity(), expectedStep * (need / expectedStep + 1)) << step;
  }
  // A copy carries the grow count over.
  KVTString copy(s);
  EXPECT_EQ(copy.getGrowCount(), s.getGrowCount());
  EXPECT_EQ(copy.getCapacity(), s.getCapacity());
}

TEST(KVTStringTest, Constructors) {
  // The cast picks the const char* overload; a null pointer there has to give an empty string.
  EXPECT_EQ(bytes(KVTString(static_cast<const char*>(nullptr))), "");
  EXPECT_EQ(bytes(KVTString("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(bytes(KVTString(-42)), "-42");
  EXPECT_EQ(bytes(KVTString(1234567890L)), "1234567890");
  EXPECT_EQ(bytes(KVTString('z')), "z");
  // This value is above INT_MAX, so it would print as a negative number if it went through int.
  EXPECT_EQ(bytes(KVTString(4294967295u)), "4294967295");
  EXPECT_EQ(bytes(KVTString(std::size_t{12})), "12");
  EXPECT_EQ(bytes(KVTString(KvtPlatformString("plat"))), "plat");
  KVTString n(7);
  EXPECT_EQ(n.getPlatformString().str(), "7");
}

TEST(KVTStringTest, AssignmentKeepsALargerBufferButReadsTheSourceCapacity) {
  KVTString target(std::string(40, 'q').c_str());
  // Forty characters start with capacity 48, so asking for 60 is a first growth with step 32: 32 *
  // (60 / 32 + 1) = 64.
  target.resizeInBuff(60);
  ASSERT_EQ(target.getCapacity(), 64u);
  const char* kept = static_cast<const char*>(target);
  KVTString source("0123456789");
  target = source;
  EXPECT_EQ(static_cast<const char*>(target), kept);
  EXPECT_EQ(bytes(target), "0123456789");
  // The address is still that of the larger buffer, yet the reported capacity is the source's 16.
  // The append that follows must therefore work from a capacity smaller than the one reported
  // before the assignment.
  EXPECT_EQ(target.getCapacity(), 16u);
  target += "more text that needs growth beyond sixteen";
  EXPECT_EQ(bytes(target), "0123456789more text that needs growth beyond sixteen");
  target = target;  // self-assignment changes nothing
  EXPECT_EQ(target.length(), 52u);
}

// Strings of up to 14 bytes keep them in the object: a copy, an assignment or a growth
// past that size must leave every string with bytes of its own.
TEST(KVTStringTest, ShortStringsKeepTheirOwnBytesThroughCopiesAndGrowth) {
  KVTString original("fourteen bytes");
  ASSERT_EQ(original.getCapacity(), 16u);
  KVTString copy(original);
  copy[1] = 'F';
  // Two more bytes make 16, which no longer fits beside the terminator, so the copy grows to 32
  // while the original must keep its 14 bytes and its NUL.
  copy += "!!";
  EXPECT_EQ(bytes(original), "fourteen bytes");
  EXPECT_EQ(std::strlen(static_cast<const char*>(original)), 14u);
  EXPECT_EQ(bytes(copy), "Fourteen bytes!!");
  EXPECT_EQ(copy.getCapacity(), 32u);

  // An edit that grows a short string from its own bytes.
  KVTString self("abcdefgh");
  // The source is the string being edited, and the result of 16 bytes outgrows its storage. The
  // old bytes must stay readable until they are copied: "abcd", then all of "abcdefgh", then
  // "efgh".
  self.insert(self, 4);
  EXPECT_EQ(bytes(self), "abcdabcdefghefgh");
  self.replace(self, 1, 2);
  EXPECT_EQ(bytes(self), "abcdabcdefghefghcdabcdefghefgh");

  // A long string assigned a short one keeps its buffer; its copies and the short
  // strings assigned later still hold what they were given.
  KVTString target(std::string(100, 'l').c_str());
  target = KVTString("short");
  KVTString fromKept(target);
  target = KVTString("other");
  EXPECT_EQ(bytes(fromKept), "short");
  fromKept += std::string(50, 'x').c_str();
  EXPECT_EQ(bytes(fromKept), "short" + std::string(50, 'x'));
  EXPECT_EQ(bytes(target), "other");

  // Strings moved about by a growing vector.
  std::vector<KVTString> many;
  // Without a reserve the vector reallocates several times, so strings that hold their bytes
  // inside the object change address. One that still pointed at its old location would read wrong
  // bytes in the next loop.
  for (int i = 0; i < 100; ++i) many.emplace_back(i);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes(many[i]), std::to_string(i));
  many.assign(3, KVTString());
  many[0] = many[1] + "joined";
  EXPECT_EQ(bytes(many[0]), "joined");
  EXPECT_EQ(many[2].length(), 0u);
}

// A string filled through assignSpace is the string an assignment of the same bytes
// gives: length, capacity and growth, whatever the target held before.
TEST(KVTStringTest, AssignSpaceLeavesWhatAnAssignmentWould) {
  const std::string grown(300, 'g');
  // Only the 300-byte start really grows when "growth" is appended: 302 rounds up to 304, and 306
  // bytes exceed that. It is the case that shows the grow count going back to 0.
  for (const std::string& before : {std::string(), std::string("short"), grown}) {
    for (unsigned n : {0u, 1u, 15u, 16u, 100u, 1000u}) {
      const std::string text(n, 'x');
      KVTString filled(before.c_str());
      filled += "growth";
      // The call sets the length and returns the place to write; the caller then has to fill all n
      // bytes.
      std::memcpy(filled.assignSpace(n), text.data(), n);
      KVTString assigned(before.c_str());
      assigned += "growth";
      assigned = KVTString(text.data(), n);
      EXPECT_EQ(bytes(filled), text) << before.size() << " " << n;
      EXPECT_EQ(filled.getCapacity(), assigned.getCapacity()) << before.size() << " " << n;
      EXPECT_EQ(filled.getGrowCount(), 0);
      // Appending afterwards shows that the terminator and the bookkeeping are fit for further
      // edits, not just for reading.
      filled += "!";
      EXPECT_EQ(bytes(filled), text + "!");
    }
  }
}

// Both start and expected are one-based positions, and expected is 0 when nothing matches.
struct IndexCase {
  const char* value;
  const char* text;
  unsigned start;
  unsigned expected;
};

TEST(KVTStringTest, IndexOfIsOneBasedWithZeroForNotFound) {
  // A start of 0 searches from the beginning, as 1 does, and a start past the end finds nothing.
  // In "abcabc" a search for "bc" from 3 skips the match at 2 and gives 5. An empty pattern counts
  // as not found.
  const IndexCase cases[] = {
      {"abc", "b", 0, 2}, {"abc", "x", 1, 0},  {"abc", "c", 4, 0},  {"abc", "c", 3, 3},
      {"abcabc", "bc", 3, 5}, {"abc", "", 1, 0}, {"abc", "abcd", 1, 0}, {"", "a", 1, 0},
  };
  for (const auto& c : cases) {
    KVTString s(c.value);
    EXPECT_EQ(s.indexOf(c.text, c.start), c.expected) << c.value << " / " << c.text;
    EXPECT_EQ(s.indexOf(KVTString(c.text), c.start), c.expected);
    EXPECT_EQ(s.indexOfWithinSBCS(c.text, c.start), c.expected);
    if (std::strlen(c.text) == 1) {
      EXPECT_EQ(s.indexOf(c.text[0], c.start), c.expected);
    }
  }
  // Outside DBCS mode the byte search stops at the value's first NUL.
  KVTString withNul("ab\0cd", 5);
  EXPECT_EQ(withNul.indexOf("cd"), 0u);
  EXPECT_EQ(KVTString("abc").includes("bc"), 1);
  EXPECT_EQ(KVTString("abc").includes("cb"), 0);
}

TEST(KVTStringTest, IndexOfAnyOfAndLastIndexOf) {
  KVTString s("a/b\\c/d");
  EXPECT_EQ(s.indexOfAnyOf("\\/"), 2u);
  EXPECT_EQ(s.indexOfAnyOf("\\/", 3), 4u);
  EXPECT_EQ(s.indexOfAnyOf("xyz"), 0u);
  // The text form finds the last match that begins at or before start; the
  // match may run past start (it need not lie within the first start bytes).
  EXPECT_EQ(s.lastIndexOf("/"), 6u);
  EXPECT_EQ(s.lastIndexOf("/", 5), 2u);
  EXPECT_EQ(s.lastIndexOf("c/d", 5), 5u);
  EXPECT_EQ(s.lastIndexOf("c/d", 4), 0u);
  EXPECT_EQ(s.lastIndexOf(KVTString("/"), s.length()), 6u);
  EXPECT_EQ(s.lastIndexOf("q"), 0u);
  EXPECT_EQ(s.lastIndexOf('/'), 6u);
  EXPECT_EQ(s.lastIndexOf('/', 5), 2u);
  EXPECT_EQ(s.lastIndexOf('/', 1), 0u);
  // Going back from the end, 'd' at 7 and '/' at 6 are in the set and are passed over, which
  // leaves 'c' at 5.
  EXPECT_EQ(s.lastIndexOfAnyBut("d/"), 5u);
  EXPECT_EQ(KVTString("   ").lastIndexOfAnyBut(' '), 0u);
}

TEST(KVTStringTest, LastIndexOfCharNeverWritesIntoTheString) {
  KVTString s("abcabc");
  const char* before = static_cast<const char*>(s);
  // The limit of 3 excludes the 'a' at position 4, so the answer is 1. The pointer taken
  // beforehand lets the next check read the same storage after the search.
  EXPECT_EQ(s.lastIndexOf('a', 3), 1u);
  EXPECT_EQ(std::string(before, 6), "abcabc");
  EXPECT_EQ(bytes(s), "abcabc");
}

TEST(KVTStringTest, InsertReplaceRemove) {
  // The position names the character after which the text goes: 0 puts it in front, 1 behind the
  // first character, and 9 is past the end and so appends.
  EXPECT_EQ(bytes(KVTString("abc").insert("X", 0)), "Xabc");
  EXPECT_EQ(bytes(KVTString("abc").insert("X", 9)), "abcX");
  EXPECT_EQ(bytes(KVTString("abc").insert('X', 1)), "aXbc");
  // Both bounds are one-based and inclusive, so 2 to 4 takes out "bcd" and leaves "a" and "ef"
  // around the new text.
  EXPECT_EQ(bytes(KVTString("abcdef").replace("XY", 2, 4)), "aXYef");
  EXPECT_EQ(bytes(KVTString("abc").replace("XYZW", 2, 2)), "aXYZWc");
  EXPECT_EQ(bytes(KVTString("abc").replace("X", 2, 1)), "aXbc");  // from = to + 1 inserts
  EXPECT_EQ(bytes(KVTString("abcdef").remove(2, 3)), "aef");
  KVTString self("ab");
  self.insert(self, 1);
  EXPECT_EQ(bytes(self), "aabb");
  self += self;
  EXPECT_EQ(bytes(self), "aabbaabb");
}

TEST(KVTStringTest, RangesOutsideTheValueAreCutNotOverrun) {
  EXPECT_EQ(bytes(KVTString("abc").remove(2, 10)), "a");
  EXPECT_EQ(bytes(KVTString("abc").remove(5, 1)), "abc");
  EXPECT_EQ(bytes(KVTString("abc").subString(2, 10)), "bc");
  EXPECT_EQ(bytes(KVTString("abc").subString(9, 2)), "");
  EXPECT_EQ(bytes(KVTString("abc").replace("X", 3, 9)), "abX");
  char buf[8];
  EXPECT_STREQ(KVTString("abc").subString(2, 6, buf), "bc");
}

// The start is one-based, and maxCount limits the replacements made, with UINT_MAX as good as no
// limit and 0 allowing none.
struct ChangeCase {
  const char* value;
  const char* pattern;
  const char* replacement;
  unsigned start;
  unsigned maxCount;
  const char* expected;
};

TEST(KVTStringTest, ChangeResumesBehindEachReplacement) {
  // In the first row each "a" becomes "aa". Searching again inside the replacement would find the
  // new "a" and never finish; resuming behind it gives exactly six.
  const ChangeCase cases[] = {
      {"aaa", "a", "aa", 1, UINT_MAX, "aaaaaa"},
      {"aaa", "a", "b", 1, 2, "bba"},
      {"aaa", "a", "b", 1, 0, "aaa"},
      {"aaa", "a", "b", 2, UINT_MAX, "abb"},
      {"a.b.c", ".", "", 1, UINT_MAX, "abc"},
      {"abc", "", "x", 1, UINT_MAX, "abc"},  // empty pattern: no loop, no change
      {"x\\y\\z", "\\", "/", 1, UINT_MAX, "x/y/z"},
  };
  for (const auto& c : cases) {
    KVTString s(c.value);
    s.change(c.pattern, c.replacement, c.start, c.maxCount);
    EXPECT_EQ(bytes(s), c.expected) << c.value << " " << c.pattern;
  }
  KVTString mixed("a-b-c");
  mixed.change(KVTString("-"), "+");
  EXPECT_EQ(bytes(mixed), "a+b+c");
  KVTString chars("banana");
  chars.change('a', 'o', 1, 2);
  EXPECT_EQ(bytes(chars), "bonona");
  chars.change('n', 'n');  // equal characters: returns at once
  EXPECT_EQ(bytes(chars), "bonona");
}

TEST(KVTStringTest, SubStringForms) {
  KVTString s("hello world");
  EXPECT_EQ(bytes(s.subString(7, 5)), "world");
  EXPECT_EQ(bytes(s.subString(7)), "world");
  EXPECT_EQ(bytes(s.subString(3, 0)), "");
  EXPECT_EQ(bytes(KVTString("ab\0cd", 5).subString(1)), "ab");
  char buf[8];
  EXPECT_STREQ(s.subString(1, 5, buf), "hello");
  // The last argument caps the characters copied, not counting the NUL, so the buffer needs five
  // bytes here. It still holds "hello" from the call before, so a missing terminator would show.
  EXPECT_STREQ(s.subString(1, 11, buf, 4), "hell");
}

TEST(KVTStringTest, Parse) {
  KVTString s("x,y,z");
  KVTString token;
  // The text before the delimiter goes to the token, the delimiter is dropped and the rest stays.
  // Without a delimiter the token takes everything and the string ends up empty.
  s.parse(token, ',');
  EXPECT_EQ(bytes(token), "x");
  EXPECT_EQ(bytes(s), "y,z");
  KVTString whole("xyz");
  whole.parse(token, ',');
  EXPECT_EQ(bytes(token), "xyz");
  EXPECT_EQ(bytes(whole), "");
}

TEST(KVTStringTest, HandedOverConveniences) {
  EXPECT_EQ(bytes(KVTString("aBc\xE9z").upperCase()), "ABC\xE9Z");  // bytes above 127 stay
  EXPECT_EQ(bytes(KVTString("AbC\xC9").lowerCase()), "abc\xC9");
  EXPECT_EQ(bytes(KVTString("ab").leftJustify(4)), "ab  ");
  EXPECT_EQ(bytes(KVTString("abcdef").leftJustify(3)), "abc");
  EXPECT_EQ(bytes(KVTString("abcdef").overlayWith("XY")), "XYcdef");
  EXPECT_EQ(bytes(KVTString("ab").overlayWith("WXYZ")), "WXYZ");
  EXPECT_EQ(bytes(KVTString("65").d2c()), "A");
  EXPECT_EQ(bytes(KVTString("0").d2c()), std::string(1, '\0'));
  // The number is written in base 256, high byte first: 16706 = 65 * 256 + 66, which gives "AB".
  // Zero still yields one byte, a NUL.
  EXPECT_EQ(bytes(KVTString("16706").d2c()), "AB");
  EXPECT_EQ(bytes(KVTString("256").d2c()), std::string("\x01\x00", 2));
}

TEST(KVTStringTest, PlatformCopyIsRebuiltAfterEveryByteChange) {
  KVTString s("abc");
  // Reading the number before any edit means that a result kept from "abc" would show up below as
  // a stale 0. The edits then give "abc1", "9bc1" and finally "91".
  EXPECT_EQ(s.asInt(), 0);
  s += "1";  // stale now
  s[1] = '9';
  s.remove(2, 2);
  EXPECT_EQ(bytes(s), "91");
  EXPECT_EQ(s.asInt(), 91);
  EXPECT_EQ(s.getPlatformString().str(), "91");
  s.upperCase();
  s[2] = '2';
  EXPECT_EQ(s.getPlatformString().str(), "92");
}

TEST(KVTStringTest, Strips) {
  EXPECT_EQ(bytes(KVTString(" \t a b \r\n").strip()), "a b");
  EXPECT_EQ(bytes(KVTString("  a ").stripLeading()), "a ");
  EXPECT_EQ(bytes(KVTString("  a ").stripTrailing()), "  a");
  EXPECT_EQ(bytes(KVTString(" \t ").strip()), "");
  // When every character is stripped, or there is none to begin with, the scan has to stop at the
  // string's edge and give an empty result.
  EXPECT_EQ(bytes(KVTString("///").stripTrailingSBCS('/')), "");
  EXPECT_EQ(bytes(KVTString("").stripTrailingSBCS('/')), "");
  EXPECT_EQ(bytes(KVTString("").stripLeadingSBCS('/')), "");
  EXPECT_EQ(bytes(KVTString("//a//").stripLeadingSBCS('/')), "a//");
  EXPECT_EQ(bytes(KVTString("00a00").stripLeading('0')), "a00");
  EXPECT_EQ(bytes(KVTString("00a00").stripTrailing('0')), "00a");
  EXPECT_EQ(bytes(KVTString("  a  ").stripTrailing(' ')), "  a");
}

TEST(KVTStringTest, Words) {
  KVTString s("a b  c d");
  EXPECT_EQ(s.numWords(), 4u);
  // Spacing between the chosen words is kept as it stands, hence two blanks. A count of 0, used
  // below, means up to the end of the string, trailing white space included.
  EXPECT_EQ(bytes(s.words(2, 2)), "b  c");
  EXPECT_EQ(bytes(KVTString("a b c  ").words(3, 5)), "c  ");
  EXPECT_EQ(bytes(KVTString("a b c  ").words(2, 0)), "b c  ");
  EXPECT_EQ(bytes(KVTString("a b c").words(4, 1)), "");
  EXPECT_EQ(bytes(s.word(3)), "c");
  EXPECT_EQ(bytes(s.word(0)), "");
  EXPECT_EQ(bytes(s.word(9)), "");
  EXPECT_EQ(s.indexOfWord(3), 6u);
  EXPECT_EQ(s.indexOfWord(0), 0u);
  EXPECT_EQ(s.lengthOfWord(0), 0u);
  EXPECT_EQ(KVTString("ab  cde").lengthOfWord(2), 3u);
  EXPECT_EQ(KVTString("a b c").wordIndexOfPhrase("b c"), 0u);
  EXPECT_EQ(KVTString("a b c").wordIndexOfPhrase("c"), 3u);
  // The "b" at the end of "ab" is no match because a whole word is needed, so the answer is word
  // 2.
  EXPECT_EQ(KVTString("ab b").wordIndexOfPhrase("b"), 2u);
  EXPECT_EQ(KVTString("   ").numWords(), 0u);
  EXPECT_EQ(KVTString("\tx\n").numWords(), 1u);
}

struct RemoveWordsCase {
  const char* value;
  unsigned first;
  unsigned count;
  const char* expected;
};

// removeWords removes exactly what words() returns: when the range runs past
// the last word (or count is 0) that includes the trailing white space.
TEST(KVTStringTest, RemoveWordsRemovesTheRangeThatWordsReturns) {
  // Taking out a middle word leaves the separators on both sides, hence two blanks in the first
  // result. UINT_MAX as the count must mean "to the end" and not wrap around when combined with
  // the first word's number.
  const RemoveWordsCase cases[] = {
      {"a b c", 2, 1, "a  c"},
      {"a b c", 1, 2, " c"},
      {"a b c  ", 3, 5, "a b "},        // trailing white space goes with the last word
      {"a b c  ", 2, UINT_MAX, "a "},
      {"a b c  ", 2, 0, "a "},
      {"a b c", 4, 1, "a b c"},         // word 4 does not exist: no change
      {" a  b ", 1, 1, "   b "},        // white space in front of the range stays
  };
  for (const auto& c : cases) {
    KVTString s(c.value);
    s.removeWords(c.first, c.count);
    EXPECT_EQ(bytes(s), c.expected) << c.value << " " << c.first << "," << c.count;
  }
}

TEST(KVTStringTest, WordLocators) {
  // Positions here are zero-based offsets, unlike the one-based ones elsewhere. In this text "ab"
  // starts at 1 and "cd" at 4, and the end reported for a word is one past its last character, so
  // 6 for "cd".
  KVTString s(" ab cd ");
  unsigned pos = 0, start = 0, end = 0;
  ASSERT_EQ(s.locateWord(2, pos, start), 1);
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(s.locateWord(3, pos, start), 0);
  ASSERT_EQ(s.locateWordRange(1, 2, pos, start, end), 1);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 6u);
  pos = 0;
  s.skipOverWhiteSpaces(pos);
  EXPECT_EQ(pos, 1u);
  s.skipOverNonWhiteSpaces(pos);
  EXPECT_EQ(pos, 3u);
}

struct NumberCase {
  const char* text;
  int asInt;
  unsigned asUnsigned;
};

TEST(KVTStringTest, NumbersSaturateTo32Bits) {
  // The rows sit around the 32-bit limits. 2147483648 is one too large for int and is clamped, but
  // fits unsigned; -2147483649 clamps to INT_MIN, while the unsigned reading wraps to 4294967296 -
  // 2147483649 = 2147483647. A sign followed by a blank or a second sign reads as 0.
  const NumberCase cases[] = {
      {"42", 42, 42u},
      {"  -7xyz", -7, 4294967289u},  // a 32-bit strtoul negates modulo 2^32
      {"abc", 0, 0u},
      {"", 0, 0u},
      {"+12", 12, 12u},
      {"- 5", 0, 0u},
      {"--5", 0, 0u},
      {"2147483648", INT_MAX, 2147483648u},
      {"-2147483649", INT_MIN, 2147483647u},
      {"4294967295", INT_MAX, UINT_MAX},
      {"4294967296", INT_MAX, UINT_MAX},
      {"99999999999999999999999", INT_MAX, UINT_MAX},
  };
  for (const auto& c : cases) {
    KVTString s(c.text);
    EXPECT_EQ(s.asInt(), c.asInt) << c.text;
    EXPECT_EQ(s.asUnsigned(), c.asUnsigned) << c.text;
  }
  EXPECT_DOUBLE_EQ(KVTString(" 2.5e1x").asDouble(), 25.0);
}

TEST(KVTStringTest, CharacterTests) {
  EXPECT_EQ(KVTString("0123").isDigits(), 1);
  EXPECT_EQ(KVTString("").isDigits(), 0);
  EXPECT_EQ(KVTString("12a").isDigits(), 0);
  EXPECT_EQ(KVTString("abZ").isAlphabetic(), 1);
  EXPECT_EQ(KVTString("ab1").isAlphabetic(), 0);
  EXPECT_EQ(KVTString("").isAlphabetic(), 0);
}

TEST(KVTStringTest, ComparisonsAndConcatenation) {
  // Length decides before content: one byte sorts ahead of two, although 'b' is greater than 'a'.
  // Bytes are compared only between strings of equal length, as in the next line.
  EXPECT_TRUE(KVTString("b") < KVTString("aa"));
  EXPECT_TRUE(KVTString("ab") < KVTString("ac"));
  EXPECT_FALSE(KVTString("ab") < KVTString("ab"));
  EXPECT_TRUE(KVTString("\x80") < KVTString("\x90"));
  // The fourth byte is a NUL that belongs to the value, so the string differs from the
  // three-character literal.
  EXPECT_FALSE(KVTString("abc\0", 4) == "abc");
  EXPECT_TRUE(KVTString("abc") == "abc");
  EXPECT_TRUE(KVTString("abc") != "abd");
  EXPECT_TRUE(KVTString("abc") == KvtPlatformString("abc"));
  EXPECT_TRUE(KVTString("abc") == KVTString("abc"));
  const KVTString left("ab");
  EXPECT_EQ(bytes(left + "cd"), "abcd");
  EXPECT_EQ(bytes(left + KVTString("cd")), "abcd");
  EXPECT_EQ(bytes(left + 'c'), "abc");
  EXPECT_EQ(bytes("<" + left), "<ab");
  // The sums above must have produced new strings and left their operand as it was.
  EXPECT_EQ(bytes(left), "ab");
  KVTString acc;
  acc += "x";
  acc += KVTString("y");
  acc += KvtPlatformString("z");
  acc += '!';
  EXPECT_EQ(bytes(acc), "xyz!");
}

TEST(KVTStringTest, IndexOperatorIsOneBased) {
  KVTString s("abc");
  EXPECT_EQ(s[1], 'a');
  EXPECT_EQ(s[3u], 'c');
  s[2] = 'X';
  EXPECT_EQ(bytes(s), "aXc");
  // Reading through a const reference selects the const overload, which has to count from one as
  // well.
  const KVTString& cs = s;
  EXPECT_EQ(cs[2], 'X');
}

}  // namespace
