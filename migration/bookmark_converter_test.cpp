#include "migration/bookmark_converter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead =
    "<!DOCTYPE WEBNAV-Bookmark-file-1>\n<!-- This is an automatically generated file.\n"
    "It will be read and overwritten.\nDo Not Edit! -->\n";

std::string line(const std::string& url, const std::string& name) {
  return "    <DT><A HREF=" + url +
         " ADD_DATE=\"869583480\" LAST_VISIT=\"869583480\" LAST_MODIFIED=\"869583480\">" + name +
         "</A>\n";
}

std::string file(const std::string& title, const std::string& heading, const std::string& lines) {
  return kHead + "<TITLE>" + title + "</TITLE>\n<H1>" + heading + "</H1>\n\n<DL><p>\n" + lines +
         "</DL><p>\n";
}

std::string convert(const char* hotlist) {
  BookmarkConverter converter(hotlist, nullptr);
  KVTString out;
  converter.buildBookmarkFile(out);
  return std::string(static_cast<char*>(out), out.length());
}

struct BookmarkCase {
  const char* hotlist;
  std::string expected;
};

class Bookmarks : public testing::TestWithParam<BookmarkCase> {};

TEST_P(Bookmarks, BuildsTheBookmarkFile) { EXPECT_EQ(convert(GetParam().hotlist), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Bookmarks,
    testing::Values(
        BookmarkCase{"", file("Bookmarks", "Bookmarks", "")},
        BookmarkCase{"<title></title><h1>Mine</h1>", file("Bookmarks", "Mine", "")},
        BookmarkCase{"<TITLE>T</TITLE><A HREF=x>y</A>", file("Bookmarks", "Bookmarks", "")},
        BookmarkCase{"<title>T</title><a href=\"http://a/\">A site</a><br><a href=>e</a>"
                     "<a href=http://b/></a>",
                     file("T", "Bookmarks",
                          line("\"http://a/\"", "A site") + line("http://b/", "http://b/"))},
        BookmarkCase{"<a href=u1>one<a href=u2>two</a>",
                     file("Bookmarks", "Bookmarks",
                                          line("u1", "one<a href=u2>two") + line("u2", "two"))},
        BookmarkCase{"<a href=u1>no end", file("Bookmarks", "Bookmarks", line("u1", "u1"))}));

}  // namespace
