/*
 * Drives KVTBuffer from init() through copying, dropping and replacing template text to the
 * finished output, and compares the resulting bytes and positions. Most checks look straight into
 * the output area through output(); the last two tests send it through writeOutput() into a
 * temporary file instead. Template strings are named variables that outlive the pass, because
 * init() keeps a pointer to them for indexOf(). The byte searches are checked against a plain
 * character walk rather than against fixed positions.
 */
#include "pages/framework/kvt_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <memory>
#include <string>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"

namespace {

// The output area has no closing NUL and may hold NUL bytes, so the length has to be given.
std::string output(const KVTBuffer& b) { return std::string(b.outputData(), b.outputLength()); }

std::string take(char* text) {
  // read() and repRead() hand over a new[] array; the char[] form of unique_ptr releases it with
  // delete[].
  std::unique_ptr<char[]> owned(text);
  return std::string(owned.get());
}

TEST(KVTBuffer, CopySkipAndReplaceStreamTheTemplate) {
  KVTString text("abc\"KVT_SUB_X\"def");
  KVTBuffer b;
  b.init(text, 2 * text.length(), nullptr);
  EXPECT_EQ(b.length(), 17);
  unsigned tag = b.indexOf("\"KVT_SUB_");
  ASSERT_EQ(tag, 4u);
  // The tag is 11 bytes long, positions 4 to 14, and `to` is exclusive, hence 15. The call first
  // copies "abc", then drops the tag and writes "<v>".
  b.replace(4, 15, KVTString("<v>"));
  b.copy(b.length() + 1);
  EXPECT_EQ(output(b), "abc<v>def");
  EXPECT_EQ(b.readPosition(), 18);
}

TEST(KVTBuffer, CopyEdges) {
  KVTString text("abcdef");
  KVTBuffer b;
  // Four bytes are too few for the six copied below, so the copy also has to grow the area.
  b.init(text, 4, nullptr);
  b.copy(1);  // to at the read position: nothing
  EXPECT_EQ(b.outputLength(), 0);
  b.copy(100);  // beyond the end: to the end
  EXPECT_EQ(output(b), "abcdef");
  EXPECT_EQ(b.readPosition(), 7);
  b.copy(100);
  EXPECT_EQ(output(b), "abcdef");
}

TEST(KVTBuffer, SkipBeyondTheEndStopsCopying) {
  KVTString text("abcdef");
  KVTBuffer b;
  b.init(text, 10, nullptr);
  b.skip(3, 99);
  EXPECT_EQ(b.readPosition(), 7);
  b.copy(99);
  EXPECT_EQ(output(b), "ab");
}

TEST(KVTBuffer, SkipNeverMovesBackward) {
  KVTString text("abcdef");
  KVTBuffer b;
  b.init(text, 10, nullptr);
  b.copy(5);
  // This is skip(5, 2): the copy does nothing and max(5, 2) leaves the position at 5.
  b.skip(2);  // below the read position: dropped text is not written again
  EXPECT_EQ(b.readPosition(), 5);
  b.copy(7);
  EXPECT_EQ(output(b), "abcdef");
}

TEST(KVTBuffer, OutputAreaGrowsByRequestPlus1000) {
  KVTString text("x");
  KVTBuffer b;
  b.init(text, 10, nullptr);
  b.write("123456789", -1);  // outPos 10 = capacity: 9 used, one spare
  EXPECT_EQ(b.outputCapacity(), 10);
  b.write("a", 1);  // capacity == outPos + n - 1
  EXPECT_EQ(b.outputCapacity(), 10 + 1 + 1000);
  EXPECT_EQ(output(b), "123456789a");
}

TEST(KVTBuffer, WriteKeepsNulBytesAndIgnoresBadLengths) {
  KVTString text("");
  KVTBuffer b;
  // With size 0 init() picks its own, 2 * 0 + 1 = 1 byte.
  b.init(text, 0, nullptr);
  b.write(KVTString("a\0b", 3));
  b.write(nullptr, 5);
  // Only -1 asks for the text's own length; other negative counts write nothing.
  b.write("zz", -7);
  EXPECT_EQ(output(b), std::string("a\0b", 3));
}

TEST(KVTBuffer, ReadAndCharAtStayInsideTheTemplate) {
  KVTString text("hello");
  KVTBuffer b;
  b.init(text, 10, nullptr);
  EXPECT_EQ(take(b.read(2, 4)), "el");
  EXPECT_EQ(take(b.read(3, 3)), "");
  EXPECT_EQ(take(b.read(4, 99)), "lo");
  EXPECT_EQ(take(b.read(-5, 2)), "h");
  EXPECT_EQ(take(b.read(5, 2)), "");  // from above to
  int n = -1;
  delete[] b.read(1, 6, n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(b.charAt(1), 'h');
  EXPECT_EQ(b.charAt(0), 0);
  EXPECT_EQ(b.charAt(6), 0);
}

TEST(KVTBuffer, RepeatBlockReplaysRows) {
  // head [row "KVT_SUB_V" end] tail
  KVTString text("head[row \"KVT_SUB_V\" end]tail");
  KVTBuffer b;
  b.init(text, 2 * text.length(), nullptr);
  int from = static_cast<int>(b.indexOf("["));
  int to = static_cast<int>(b.indexOf("]")) + 1;
  // The block covers positions 5 to 25, 21 bytes, and the tag at template position 10 is at 6
  // within it. "head" is written as part of the capture.
  b.repInit(from, to);
  EXPECT_EQ(output(b), "head");
  EXPECT_EQ(b.repLength(), to - from);
  for (const char* v : {"1", "2"}) {
    int tag = static_cast<int>(b.repIndexOf(KVTString("\"KVT_SUB_")));
    ASSERT_GT(tag, 0);
    b.repReplace(tag, tag + 11, v, -1);
    b.repCopy(b.repLength() + 1);
    b.repCopy(b.repLength() + 1);  // a second copy without repReset writes nothing
    // repIndexOf searches from the current block position, so without the reset the second round
    // would not find the tag.
    b.repReset();
  }
  EXPECT_EQ(b.repCharAt(1), '[');
  EXPECT_EQ(b.repCharAt(0), 0);
  EXPECT_EQ(take(b.repRead(2, 5)), "row");
  // Replaying rows leaves the template's read position at the block's start; this moves it behind
  // the "]", or the raw block would be copied too.
  b.skipRepBlock();
  b.copy(b.length() + 1);
  EXPECT_EQ(output(b), "head[row 1 end][row 2 end]tail");
}

TEST(KVTBuffer, RepeatBlockRangesAreCut) {
  KVTString text("abc");
  KVTBuffer b;
  b.init(text, 4, nullptr);
  b.repInit(2, 99);
  EXPECT_EQ(b.repLength(), 2);
  b.repSkip(1, 50);
  EXPECT_EQ(b.repPosition(), 3);
  b.repCopy(9);
  EXPECT_EQ(output(b), "a");
}

// findByte and repFindByte give what a walk by charAt (repCharAt) gives: the first
// position from `from` on whose byte is c, up to one past the end; positions outside
// the text read as NUL.
int walk(const KVTBuffer& b, bool rep, char c, int from) {
  const int length = rep ? b.repLength() : b.length();
  int end = from;
  auto at = [&](int p) {
    // A negative position becomes a huge unsigned one, which charAt reads as NUL like any other
    // outside the text.
    const unsigned position = static_cast<unsigned>(p);
    return rep ? b.repCharAt(position) : b.charAt(position);
  };
  while (end <= length && at(end) != c) ++end;
  return end;
}

TEST(KVTBuffer, FindByteStopsWhereACharacterWalkStops) {
  using namespace std::string_literals;
  const std::string bytes = "ab\"cd\0e\"f"s;
  KVTString text(bytes.data(), static_cast<unsigned>(bytes.size()));
  KVTBuffer b;
  // The buffer without a template has to come first, as init() cannot be undone.
  for (bool initialised : {false, true}) {
    if (initialised) {
      b.init(text, 0, nullptr);
      b.repInit(3, 9);  // "\"cd\0e\""
    }
    for (char c : {'"', '\0', 'a', 'f', 'z'}) {
      for (int from = -2; from <= b.length() + 3; ++from) {
        EXPECT_EQ(b.findByte(c, from), walk(b, false, c, from)) << initialised << " " << int(c) << " " << from;
        EXPECT_EQ(b.repFindByte(c, from), walk(b, true, c, from)) << initialised << " " << int(c) << " " << from;
      }
    }
  }
}

TEST(KVTBuffer, OperationsBeforeInitDoNothing) {
  KVTBuffer b;
  b.copy(10);
  b.repCopy(10);
  EXPECT_EQ(b.indexOf("x"), 0u);
  EXPECT_EQ(b.charAt(1), 0);
  EXPECT_EQ(take(b.read(1, 5)), "");
  // No output area exists yet, so this returns without writing.
  b.writeOutput();
}

// Runs writeOutput with standard output sent to a file; gives what was written.
std::string captureOutput(KVTBuffer& b) {
  char path[] = "/tmp/kvt_buffer_out_XXXXXX";
  int fd = mkstemp(path);
  // Text still held by stdio must leave before the switch, or it would land in the file; the
  // second flush likewise sends the page there before standard output is put back.
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fd, 1);
  b.writeOutput();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  unlink(path);
  return ss.str();
}

TEST(KVTBuffer, WriteOutputConvertsWithoutCuttingThePage) {
  // Every byte becomes four: more than twice the output area, and all of it is written.
  KVTString text(std::string(100, '\xE9').c_str());
  Converter* converter = KVTFactory::createConverter("UCS-4BE", "CP1252");
  KVTBuffer b;
  b.init(text, 2 * text.length(), converter);
  b.copy(b.length() + 1);
  std::string out = captureOutput(b);
  ASSERT_EQ(out.size(), 400u);
  EXPECT_EQ(out.substr(0, 4), std::string("\0\0\0\xE9", 4));
  // The buffer only borrows the converter, so the test releases it, after the last writeOutput().
  KVTFactory::deleteConverter(converter);
}

TEST(KVTBuffer, WriteOutputWithoutConverterWritesTheBytes) {
  KVTString text("a\0b", 3);
  KVTBuffer b;
  b.init(text, 1, nullptr);
  b.copy(99);
  EXPECT_EQ(captureOutput(b), std::string("a\0b", 3));
}

}  // namespace
