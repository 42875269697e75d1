// File objects: path rules, code-page and UCS-2 storage, the factory's kinds.
#include "foundation/kvt_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/file_test_support.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"

namespace {

using filetest::listNames;
using filetest::readBytes;
using filetest::writeBytes;

// Built from pointer and length rather than as a C string, because UCS-2 text is full of zero
// bytes: 00 41 would otherwise end before its first byte.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
// Passes the length for the same reason, so zero bytes in the test data reach the file object.
KVTString kstr(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// Owns a file object the way callers do: through the factory.
struct FileHandle {
  explicit FileHandle(KvtFile* f) : file(f) {}
  // Runs also when a failed ASSERT leaves the test early, so the file object gives up its
  // descriptors and pending file before the fixture removes its folder.
  ~FileHandle() { KVTFactory::deleteKvtFile(file); }
  KvtFile* operator->() const { return file; }
  KvtFile* file;
};

// Gives each test its own folder, registry path and short delete waits. The helpers take a factory
// function, so one round trip can be run for a UCS-2 kind and for a plain kind alike.
class KvtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument makes setenv overwrite, which matters because TearDown leaves the variable
    // set: the next test must replace the path into a folder that is gone.
    setenv("KVT_REGISTRY", (dir_ / "registry.txt").c_str(), 1);
    // Saved before the change below, since retryPolicy returns a reference to state that other
    // tests in the process share.
    saved_ = KvtFileImpl::retryPolicy();
    // Still three further deletes, but 5 ms apart instead of 500, so a delete that keeps failing
    // costs about 15 ms and not 1.5 seconds.
    KvtFileImpl::retryPolicy() = {3, 5};
  }
  void TearDown() override { KvtFileImpl::retryPolicy() = saved_; }

  // Writes text through a file object that rewrites an existing (empty) file.
  std::string rewrite(KvtFile* (*create)(const KVTString&, const Converter*), const std::string& text,
                      Converter* writeConverter = nullptr) {
    std::string p = dir_ / "out";
    // The file has to exist beforehand: the open below passes 0 for createDirs and is meant to
    // replace a file, not to make one.
    writeBytes(p, "");
    FileHandle f(create(kstr(p), nullptr));
    f->setConverters(nullptr, writeConverter);
    int rc = -1;
    int written = 0;
    EXPECT_EQ(1, f->openFile(2, rc, 1, 0, 4, 0, 0, KVTString("alice"), OWNER_USER)) << rc;
    KVTString t = kstr(text);
    // Without a write, the close alone has to produce the stored file. That is how an empty UCS-2
    // text is shown to still get its mark.
    if (!text.empty()) {
      EXPECT_EQ(1, f->writeFile(t, written, rc)) << rc;
    }
    // Only the close renames the pending file over the stored one, so the bytes must be read back
    // after it.
    EXPECT_EQ(1, f->closeFile(rc)) << rc;
    return readBytes(p);
  }

  std::string readAll(KvtFile* (*create)(const KVTString&, const Converter*), const std::string& bytes,
                      Converter* readConverter = nullptr) {
    std::string p = dir_ / "in";
    writeBytes(p, bytes);
    FileHandle f(create(kstr(p), nullptr));
    f->setConverters(readConverter, nullptr);
    int rc = -1;
    int got = -1;
    // Starts non-empty so that a read which yields nothing, such as that of a file holding only a
    // mark, must be seen to clear the text.
    KVTString text("stale");
    EXPECT_EQ(1, f->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE)) << rc;
    EXPECT_EQ(1, f->readAllFile(text, got, rc)) << rc;
    // With a converter the two may differ: four bytes of UCS-2 for two characters give got 4 but a
    // Latin-1 text of length 2.
    if (readConverter == nullptr) {
      EXPECT_EQ(static_cast<int>(text.length()), got);  // bytes as read, before conversion
    }
    EXPECT_EQ(1, f->closeFile(rc));
    return str(text);
  }

  // The reason of the exception a read of bytes throws, after the file it names
  // ("<file>: <reason>"); empty, and a failure, when the read throws none.
  std::string readFault(KvtFile* (*create)(const KVTString&, const Converter*), const std::string& bytes,
                        Converter* readConverter) {
    std::string p = dir_ / "in";
    writeBytes(p, bytes);
    FileHandle f(create(kstr(p), nullptr));
    f->setConverters(readConverter, nullptr);
    int rc = -1;
    int got = 0;
    KVTString text;
    EXPECT_EQ(1, f->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE)) << rc;
    try {
      (void)f->readAllFile(text, got, rc);  // throws: the conversion fails
    } catch (const KvtConversionException& e) {
      // Returns with the file still open; the destructor of f closes it without saving.
      return str(e.getConvFile()) + ": " + str(e.getReason());
    }
    ADD_FAILURE() << "no exception";
    return "";
  }

  filetest::TempDir dir_;
  KvtFileImpl::RetryPolicy saved_;
};

TEST_F(KvtFileTest, OneTrailingSeparatorIsDropped) {
  // Only one separator goes, so "a//" keeps its first slash, and a path that is nothing but a
  // separator stays whole, as dropping it would leave an empty path.
  struct {
    const char* given;
    const char* kept;
  } table[] = {{"tessel/userbase/", "tessel/userbase"}, {"tessel\\", "tessel"},
               {"a//", "a/"},  {"/", "/"}, {"\\", "\\"}, {"a", "a"}};
  for (const auto& row : table) {
    KVTString path(row.given);
    FileHandle f(KVTFactory::createSimpleFile(path, nullptr));
    EXPECT_EQ(std::string(row.kept), str(f->getFileName())) << row.given;
    EXPECT_EQ(std::string(row.given), str(path));  // the caller's string is untouched
  }
}

TEST_F(KvtFileTest, ThePathConverterConvertsThePathAndItsSeparators) {
  // The target code set comes first and the source second, so this converter turns the Latin-1
  // byte FC into the UTF-8 pair C3 BC.
  Converter* toUtf8 = KVTFactory::createConverter("UTF-8", kKvtLatin1CodeSet);
  KVTString path("users/j\xFCrgen/");
  FileHandle f(KVTFactory::createSimpleFile(path, toUtf8));
  EXPECT_EQ("users/j\xC3\xBCrgen", str(f->getFileName()));
  EXPECT_EQ("users/j\xFCrgen/", str(path));
  KVTFactory::deleteConverter(toUtf8);
}

TEST_F(KvtFileTest, FactoryKindsAndDeletion) {
  KVTString path((dir_ / "x").c_str());
  // The creators share one signature, which lets the loop call them through plain function
  // pointers.
  KvtFile* (*ucs2[])(const KVTString&, const Converter*) = {
      KVTFactory::createUcs2File, KVTFactory::createHtmlTemplateFile, KVTFactory::createStartupFile,
      KVTFactory::createApplPrefFile, KVTFactory::createEnvVarFile};
  for (auto create : ucs2) {
    KvtFile* f = create(path, nullptr);
    EXPECT_NE(nullptr, dynamic_cast<KvtUcs2File*>(f));
    KVTFactory::deleteKvtFile(f);
    // deleteKvtFile takes the pointer by reference and clears it, so the caller is left with null
    // instead of a dangling pointer.
    EXPECT_EQ(nullptr, f);
  }
  for (auto create : {KVTFactory::createSimpleFile, KVTFactory::createTermPrefFile}) {
    KvtFile* f = create(path, nullptr);
    EXPECT_NE(nullptr, dynamic_cast<KvtSimpleFile*>(f));
    KVTFactory::deleteKvtFile(f);
  }
  // A named variable is needed because the factory writes to the pointer it is given; null is
  // accepted and stays null.
  KvtFile* none = nullptr;
  KVTFactory::deleteKvtFile(none);
  EXPECT_EQ(nullptr, none);
}

TEST_F(KvtFileTest, Ucs2FilesAreMarkedBigEndian) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; a plain literal would turn into a string that stops at the
  // first 00.
  EXPECT_EQ("\xFE\xFF\x00\x41\x00\x42"s, rewrite(KVTFactory::createUcs2File, "\x00\x41\x00\x42"s));
  EXPECT_EQ("\xFE\xFF"s, rewrite(KVTFactory::createUcs2File, ""));
  // A simple file stores bytes as given: no mark is added, and an odd count of three is kept.
  EXPECT_EQ("\x00\x41\x00"s, rewrite(KVTFactory::createSimpleFile, "\x00\x41\x00"s));
}

TEST_F(KvtFileTest, Ucs2ReadsDropTheMarkInEitherOrder) {
  using namespace std::string_literals;
  struct {
    std::string stored;
    // Big-endian whatever the stored order: FF FE 41 00 42 00 loses its mark and has each pair
    // swapped, giving 00 41 00 42.
    std::string text;
  } table[] = {
      {"\xFE\xFF\x00\x41\x00\x42"s, "\x00\x41\x00\x42"s},
      {"\xFF\xFE\x41\x00\x42\x00"s, "\x00\x41\x00\x42"s},  // little-endian mark
      {"\xFE\xFF"s, ""},
      {"\xFE"s, ""},  // shorter than a mark: opens and reads as empty
      {"", ""},
  };
  for (const auto& row : table) {
    // readAll also compares the reported count with the text's length, so the mark must be left
    // out of both: six stored bytes count as four.
    EXPECT_EQ(row.text, readAll(KVTFactory::createUcs2File, row.stored));
  }
  // In a simple file FE FF is ordinary content and comes back with the rest.
  EXPECT_EQ("\xFE\xFF\x00"s, readAll(KVTFactory::createSimpleFile, "\xFE\xFF\x00"s));
}

TEST_F(KvtFileTest, Ucs2SizesAndPositionsLeaveOutTheMark) {
  using namespace std::string_literals;
  std::string p = dir_ / "u";
  FileHandle f(KVTFactory::createUcs2File(kstr(p), nullptr));
  int rc = -1;
  int size = -1;
  // Two bytes are taken off only when the file has them: four bytes give 2 and a lone mark gives
  // 0, while a single byte is reported as 1 although it reads as empty.
  for (auto [bytes, expected] : {std::pair{""s, 0}, {"\xFE"s, 1}, {"\xFE\xFF"s, 0}, {"\xFE\xFF\x00\x41"s, 2}}) {
    writeBytes(p, bytes);
    ASSERT_EQ(1, f->getFileSize(size, rc));
    EXPECT_EQ(expected, size);
  }
  writeBytes(p, "\xFF\xFE\x41\x00\x42\x00"s);
  ASSERT_EQ(1, f->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE));
  KVTString text;
  int got = 0;
  // After the mark the three bytes are 41 00 42. The first pair is swapped to 00 41, and 42 has no
  // partner to swap with.
  ASSERT_EQ(1, f->readFile(text, 3, got, rc));  // an odd count leaves the last byte alone
  EXPECT_EQ("\x00\x41\x42"s, str(text));
  // Positions count from behind the mark, so 2 is byte 4 of the file, where 42 00 begins. The odd
  // read stopped inside that pair, so reading on without this would pair the wrong bytes.
  ASSERT_EQ(1, f->setPosition(2, rc));
  ASSERT_EQ(1, f->readFile(text, 2, got, rc));
  EXPECT_EQ("\x00\x42"s, str(text));
  EXPECT_EQ(1, f->closeFile(rc));
}

// An open file is read to its own end: its size is asked of the file held, not of the
// path, which may by then name another file.
TEST_F(KvtFileTest, AnOpenFileIsReadWholeWhateverThePathNowNames) {
  using namespace std::string_literals;
  struct Case {
    KvtFile* (*create)(const KVTString&, const Converter*);
    std::string held, other, expected;
  };
  for (const Case& c : {Case{KVTFactory::createSimpleFile, "the text that was opened"s, "new"s,
                             "the text that was opened"s},
                        Case{KVTFactory::createUcs2File, "\xFE\xFF\x00\x41\x00\x42\x00\x43"s,
                             "\xFE\xFF\x00\x5A"s, "\x00\x41\x00\x42\x00\x43"s}}) {
    std::string p = dir_ / "held";
    writeBytes(p, c.held);
    FileHandle f(c.create(kstr(p), nullptr));
    int rc = -1;
    int got = 0;
    ASSERT_EQ(1, f->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE)) << rc;
    writeBytes(dir_ / "other", c.other);
    // A rename puts a different file at the path while the open descriptor keeps the old one;
    // writing to p directly would change the held file itself. The replacement is shorter, so a
    // size asked of the path would cut the text, to "the" in the first case.
    ASSERT_EQ(0, std::rename((dir_ / "other").c_str(), p.c_str()));
    // At 34 characters it is longer than the 24 of the held text, so any leftover tail would show
    // in the comparison.
    KVTString text("stale text longer than either file");
    ASSERT_EQ(1, f->readAllFile(text, got, rc)) << rc;
    EXPECT_EQ(c.expected, str(text));
    EXPECT_EQ(1, f->closeFile(rc));
  }
}

// A file too large for a text (2 GB or more; its size read as an int is negative) is
// refused before a buffer is sized from it, and the text is left as it was. Sparse files:
// nothing is written or read.
TEST_F(KvtFileTest, AFileTooLargeForATextIsRefusedUnread) {
  // As a 32-bit int these are -2147483647, -1 and, with the high bits cut off, -1 again. Less two
  // bytes for a mark, the first becomes 0x7FFFFFFF, which does fit an int, yet the UCS-2 file must
  // be refused too.
  for (off_t size : {off_t{0x80000001}, off_t{0xFFFFFFFF}, off_t{0x1FFFFFFFF}}) {
    std::string p = dir_ / "huge";
    writeBytes(p, "");
    ASSERT_EQ(0, truncate(p.c_str(), size));
    for (auto create : {KVTFactory::createSimpleFile, KVTFactory::createUcs2File}) {
      FileHandle f(create(kstr(p), nullptr));
      int rc = -1;
      int got = 0;
      ASSERT_EQ(1, f->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE)) << rc;
      KVTString text("kept");
      EXPECT_EQ(0, f->readAllFile(text, got, rc)) << size;
      EXPECT_EQ(kFileErrOther, rc) << size;
      EXPECT_EQ("kept", str(text));
      EXPECT_EQ(1, f->closeFile(rc));
    }
  }
}

TEST_F(KvtFileTest, Ucs2ClearKeepsTheMarkAndUpdateReadsTheOldText) {
  using namespace std::string_literals;
  std::string p = dir_ / "u";
  writeBytes(p, "\xFE\xFF\x00\x41"s);
  {
    FileHandle f(KVTFactory::createStartupFile(kstr(p), nullptr));
    int rc = -1;
    int n = 0;
    // Mode 3 opens for reading and writing at once: reads come from the stored file and writes go
    // to the pending one, so the old text stays readable.
    ASSERT_EQ(1, f->openFile(3, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE));
    KVTString old;
    ASSERT_EQ(1, f->readAllFile(old, n, rc));
    EXPECT_EQ("\x00\x41"s, str(old));
    // The length is given because the text begins with a zero byte and would count as empty when
    // taken as a C string.
    KVTString text("\x00\x43"s.c_str(), 2);
    ASSERT_EQ(1, f->writeFile(text, n, rc));
    // Drops the 00 43 just written but not the mark, so the close replaces the four stored bytes
    // with FE FF alone.
    ASSERT_EQ(1, f->clearFile(rc));
    ASSERT_EQ(1, f->closeFile(rc));
  }
  EXPECT_EQ("\xFE\xFF"s, readBytes(p));
}

TEST_F(KvtFileTest, DestroyingAnOpenFileDiscardsItsWrites) {
  std::string p = dir_ / "kept";
  writeBytes(p, "original");
  {
    FileHandle f(KVTFactory::createSimpleFile(kstr(p), nullptr));
    int rc = -1;
    int n = 0;
    ASSERT_EQ(1, f->openFile(2, rc, 0, 0, 0, 0, 0, KVTString(""), OWNER_NONE));
    KVTString text("lost");
    // The block ends without closeFile, so destroying f must abandon the pending file instead of
    // renaming it into place.
    ASSERT_EQ(1, f->writeFile(text, n, rc));
  }
  EXPECT_EQ("original", readBytes(p));
  // The folder listing shows that the abandoned pending file left no entry behind either.
  EXPECT_EQ(std::vector<std::string>{"kept"}, listNames(dir_.path()));
}

TEST_F(KvtFileTest, MissingFilesAndFolders) {
  FileHandle missing(KVTFactory::createSimpleFile(kstr(dir_ / "none"), nullptr));
  int rc = -1;
  int got = -1;
  KVTString text("stale");
  // Called without an open: a missing file counts as success with an empty text, whereas the
  // explicit open for reading further down fails with 24.
  EXPECT_EQ(1, missing->readAllFile(text, got, rc));  // a missing file reads as empty
  EXPECT_EQ(0, got);
  EXPECT_EQ(0u, text.length());
  EXPECT_EQ(0, missing->fileExist(rc));
  // The zero rc marks the file as plainly missing; something refused on the way would give 1 with
  // kFileErrRefused.
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0, missing->openFile(1, rc, 1, 0, 0, 0, 0, KVTString(""), OWNER_NONE));
  EXPECT_EQ(24, rc);

  FileHandle folder(KVTFactory::createSimpleFile(kstr(dir_.path() + "/"), nullptr));
  EXPECT_EQ(1, folder->fileExist(rc));
  EXPECT_EQ(1, folder->isDirectory(rc));
}

TEST_F(KvtFileTest, ConvertersTranslateOnTheWayInAndOut) {
  using namespace std::string_literals;
  Converter* toUcs2 = KVTFactory::createConverter(kKvtUcs2CodeSet, kKvtLatin1CodeSet);
  Converter* fromUcs2 = KVTFactory::createConverter(kKvtLatin1CodeSet, kKvtUcs2CodeSet);
  // The converter sees only the text, 41 E9 becoming 00 41 00 E9, and the file object puts the
  // mark in front of the result.
  EXPECT_EQ("\xFE\xFF\x00\x41\x00\xE9"s, rewrite(KVTFactory::createApplPrefFile, "A\xE9", toUcs2));
  EXPECT_EQ("A\xE9", readAll(KVTFactory::createApplPrefFile, "\xFE\xFF\x00\x41\x00\xE9"s, fromUcs2));

  // A character without a Latin-1 counterpart converts only with a substitute.
  EXPECT_EQ(readFault(KVTFactory::createApplPrefFile, "\xFE\xFF\x4E\x2D"s, fromUcs2), (dir_ / "in") + ": ");
  KVTFactory::deleteConverter(toUcs2);
  KVTFactory::deleteConverter(fromUcs2);
  EXPECT_EQ(nullptr, toUcs2);
}

// A code-page file whose bytes are no text of its code page (UTF-8 read as
// WINDOWS-1252, whose 0x81 is no character) throws, naming the file and the line,
// rather than failing as an unreadable file.
TEST_F(KvtFileTest, BytesNoTextOfTheCodePageThrowWithTheirLine) {
  Converter* fromFile = KVTFactory::createConverter("UTF-8", "WINDOWS-1252");
  EXPECT_EQ(readFault(KVTFactory::createTermPrefFile, "set a=1\nset b=\xC5\x81\n", fromFile),
            (dir_ / "in") + ": bytes that are no text of the code page the file is read in, on line 2");
  KVTFactory::deleteConverter(fromFile);
}

}  // namespace
