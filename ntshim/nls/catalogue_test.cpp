/*
 * Takes catalogues through the whole path: source text to messages, messages to a binary image,
 * and the image back to texts, either from memory or from a file in a temporary folder. Broken
 * sources and images are made by hand and must be refused with a reason, by both the whole-file
 * reader and the one that reads a message at a time. The insert formatter is tested apart, from
 * tables of text and wanted result.
 */
#include "ntshim/nls/catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

// Returns whatever was parsed before an error as well, so a caller that cares has to look at
// error, which is emptied on success.
std::vector<CatalogueMessage> parse(const std::string& src, std::string* error = nullptr) {
  std::istringstream in(src);
  std::vector<CatalogueMessage> out;
  std::string err;
  bool ok = parseCatalogueSource(in, out, err);
  if (error) *error = ok ? "" : err;
  return out;
}

TEST(Catalogue, SourceCompilesToTextsWithCrLfLines) {
  const std::string src =
      "; EN_US texts\n"
      "\n"
      "MessageId=0\n"
      "SymbolicName=KVT_NO_TEMPLATE_MSG\n"
      "KVT7001: Unable to access HTML file %1. \r\n"
      "\n"
      "; not a comment inside a text\n"
      ".\n"
      "MessageId=\n"
      "Language=English\n"
      ".\n"
      "messageid = 0x10\n"
      "100% sure\n"
      ".\n";
  // The ids come out as 0, 1 and 16: the empty MessageId counts on from 0, and 0x10 is read as
  // hex. The first text keeps its trailing blank, its blank line and the line starting with ';',
  // while the source's own CR is not doubled.
  auto msgs = parse(src);
  ASSERT_EQ(msgs.size(), 3u);
  auto image = encodeCatalogue(msgs);
  ASSERT_TRUE(image);
  auto cat = MessageCatalogue::fromBytes(*image);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->size(), 3u);
  EXPECT_EQ(*cat->find(0),
            "KVT7001: Unable to access HTML file %1. \r\n\r\n; not a comment inside a text\r\n");
  EXPECT_EQ(*cat->find(1), "");
  EXPECT_EQ(*cat->find(16), "100% sure\r\n");
  EXPECT_FALSE(cat->find(2));
  EXPECT_EQ(msgs[0].symbolicName, "KVT_NO_TEMPLATE_MSG");
}

TEST(Catalogue, BadSourcesAreRefusedWithTheLine) {
  struct Case { const char* src; const char* error; };
  const Case cases[] = {
      {"text without header\n.\n", "1: expected MessageId="},
      {"MessageId=1\nhello\n", "3: message text not ended by a line holding only \".\""},
      {"MessageId=x1\nhello\n.\n", "1: MessageId is not a number: x1"},
      {"MessageId=1\na\n.\nMessageId=1\nb\n.\n", "0: MessageId 1 given twice"},
      {"MessageId=4294967296\na\n.\n", "1: MessageId is not a number: 4294967296"},
  };
  for (const auto& c : cases) {
    std::string err;
    parse(c.src, &err);
    EXPECT_EQ(err, c.error) << c.src;
  }
}

// A source whose read fails after whole messages came is refused, not compiled from
// the part before the failure.
TEST(Catalogue, ASourceReadInPartIsRefused) {
  // Serves its text from the buffer set up by setg, then throws where more would be fetched.
  // std::istream catches that and sets badbit, so to the parser's loop it looks like an ordinary
  // end of input.
  struct FailsAfter : std::streambuf {
    explicit FailsAfter(std::string text) : text_(std::move(text)) {
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    int_type underflow() override { throw std::ios_base::failure("read failed"); }
    std::string text_;
  } source("MessageId=1\nhello\n.\n");
  std::istream in(&source);
  std::vector<CatalogueMessage> messages;
  std::string error;
  EXPECT_FALSE(parseCatalogueSource(in, messages, error));
  // The three lines were read whole and the fourth getline failed, so the count stands at 3.
  EXPECT_EQ(error, "3: the source could not be read whole");
}

TEST(Catalogue, CorruptImagesAreRefusedOnOpen) {
  // The image has its entries at 16 and 28 and its texts at 40 and 47, 53 bytes in all. The
  // patches below build on this: 16 + 4 is the first entry's offset, 16 + 8 its length and 16 + 12
  // the second entry's id.
  auto good = *encodeCatalogue({{7, "", "seven\r\n"}, {9, "", "nine\r\n"}});
  ASSERT_TRUE(MessageCatalogue::fromBytes(good));
  auto patch = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  // Each image breaks one rule and keeps the others as far as it can. An offset of 4 lies inside
  // the file but before the texts at 40, and a second id of 7 equals the first, which shows that
  // equal ids count as unsorted.
  const std::string bad[] = {
      good.substr(0, 10),                      // truncated header
      "MZ" + good.substr(2),                   // wrong magic
      patch(8, 2),                             // unknown version
      patch(12, 0x10000000),                   // count beyond the file
      patch(16 + 4, 0xFFFFFFF0),               // offset beyond the file
      patch(16 + 8, 0xFFFFFFFF),               // length beyond the file
      patch(16 + 4, 4),                        // offset inside the header
      patch(16 + 12, 7),                       // ids not ascending
  };
  kvt::test::TempDir dir("kvtcat");
  const std::string path = dir / "bad.dll";
  for (const auto& b : bad) {
    std::string err;
    EXPECT_FALSE(MessageCatalogue::fromBytes(b, &err));
    EXPECT_FALSE(err.empty());
    // Opening a file to read a message at a time checks the header and the whole entry
    // table just the same.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    err.clear();
    EXPECT_FALSE(CatalogueFile::open(path, &err));
    // rfind with position 0 matches only at the start, so this asks whether the error begins with
    // the path.
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
  }
}

TEST(Catalogue, OneMessageIsReadWithoutTheRest) {
  kvt::test::TempDir dir("kvtcat");
  const std::string path = dir / "kvtEN_US.dll";
  std::string err;
  ASSERT_TRUE(writeCatalogueFile(path, {{3, "", "three\r\n"}, {5, "", ""}, {7001, "", "File %1\r\n"}},
                                 err));
  auto file = CatalogueFile::open(path, &err);
  ASSERT_TRUE(file) << err;
  struct Case {
    std::uint32_t id;
    const char* text;  // nullptr: none
  };
  const Case cases[] = {
      {3, "three\r\n"}, {5, ""}, {7001, "File %1\r\n"},
      {7002, nullptr}, {0, nullptr}, {4, nullptr},  // the catalogue lacks them: no error
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that read() empties it, both for a text found and for an id the
    // catalogue lacks.
    err = "stale";
    auto text = file->read(c.id, &err);
    EXPECT_EQ(text.has_value(), c.text != nullptr) << c.id;
    if (text && c.text) {
      EXPECT_EQ(*text, c.text);
    }
    EXPECT_EQ(err, "") << c.id;
  }
  // The file stays open: a moved-to reader still reads after the file is gone.
  CatalogueFile moved = std::move(*file);
  std::filesystem::remove(path);
  // On POSIX an open descriptor goes on working after its name is removed, so this passes only if
  // the move handed the descriptor over still open.
  EXPECT_EQ(moved.read(7001), "File %1\r\n");
  EXPECT_FALSE(CatalogueFile::open(dir / "none.dll", &err));
  EXPECT_EQ(err.rfind(dir / "none.dll: ", 0), 0u) << err;

  // A text holding a NUL byte is refused when it is read, as open() refuses it.
  auto image = *encodeCatalogue({{3, "", "three\r\n"}, {4, "", "four\r\n"}});
  // encodeCatalogue refuses a NUL, so it is put in afterwards, over the 'r' of "four\r\n" at the
  // end of the image. The entry table is untouched: open() succeeds and message 3 can still be
  // read.
  image[image.size() - 3] = '\0';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
  auto nul = CatalogueFile::open(path, &err);
  ASSERT_TRUE(nul) << err;
  EXPECT_EQ(nul->read(3), "three\r\n");
  EXPECT_FALSE(nul->read(4, &err));
  EXPECT_EQ(err, path + ": NUL byte in a text");
}

TEST(Catalogue, FileRoundTripAndMissingFile) {
  kvt::test::TempDir dir("kvtcat");
  std::string path = dir / "kvtEN_US.dll";
  std::string err;
  ASSERT_TRUE(writeCatalogueFile(path, {{3, "", "three\r\n"}}, err)) << err;
  auto cat = MessageCatalogue::open(path, &err);
  ASSERT_TRUE(cat) << err;
  EXPECT_EQ(*cat->find(3), "three\r\n");
  EXPECT_FALSE(MessageCatalogue::open(dir / "none.dll", &err));
}

TEST(Catalogue, InsertFormatterNeverRescansInserts) {
  // Two inserts hold '%' sequences themselves, so a second scan of the output would change "a%2b"
  // and "%%".
  const std::vector<std::string> ins = {"a%2b", "%%", "x"};
  struct Case { const char* text; const char* want; };
  const Case cases[] = {
      {"File %1 by %2.", "File a%2b by %%."},
      {"%3%1!s!", "xa%2b"},
      {"%4 and %12 stay", "%4 and %12 stay"},
      {"100%% %n%t%r%.%!% end", "100% \r\n\t\r.! end"},
      {"cut%0here", "cut"},
      {"odd %q %", "odd %q %"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatMessageInserts(c.text, ins), c.want) << c.text;
  // The first insert takes 4 of the 6 bytes, the second is cut to "ab", and the third is never
  // reached.
  EXPECT_EQ(formatMessageInserts("%1%1%1", {"abcd"}, 6), "abcdab");
}

}  // namespace
}  // namespace ntshim
