#include "foundation/kvt_ucs2_file_converters.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_platform_utils.h"

namespace {

std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// "Ł" in a file, read through converters made from the given pair.
std::string readLetter(KvtUcs2FileConverters& files, Converter* toUcs2, Converter* fromUcs2) {
  KVTString in("\x01\x41", 2), out;
  int rc = 0;
  files.reader(toUcs2, fromUcs2)->Convert(in, out, rc);
  return bytes(out);
}

// The converters follow the page's pair: without a pair they are the plain ones, and
// a page whose language changes gets converters of its new code page, never ones that
// borrow the pair it had.
TEST(KvtUcs2FileConverters, FollowThePagesPair) {
  KvtUcs2FileConverters files;
  Converter* latin = getUCS2ToTargetConverter("CP1252");
  Converter* latinIn = getTargetToUCS2Converter("CP1252");
  Converter* central = getUCS2ToTargetConverter("CP1250");
  Converter* centralIn = getTargetToUCS2Converter("CP1250");
  EXPECT_EQ(files.reader(nullptr, latin), latin);
  EXPECT_EQ(files.writer(latinIn, nullptr), latinIn);
  EXPECT_EQ(readLetter(files, latinIn, latin), "&#321;");
  EXPECT_EQ(files.reader(latinIn, latin), files.reader(latinIn, latin));
  EXPECT_EQ(readLetter(files, centralIn, central), "\xA3");

  KVTString posted("&#321;"), file;
  int rc = 0;
  files.writer(latinIn, latin)->Convert(posted, file, rc);
  EXPECT_EQ(bytes(file), std::string("\x01\x41", 2));
  for (Converter* c : {latin, latinIn, central, centralIn}) KVTFactory::deleteConverter(c);
}

}  // namespace
