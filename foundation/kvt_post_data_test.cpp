/*
 * Feeds form bodies through the POST reader and compares the entries, return codes and dumps that
 * come out. Most tests hand the body over directly through a small subclass, so only the parsing
 * and what follows it run; the standard-input tests write the body to a temporary file and let
 * CPOSTData read it under a given CONTENT_LENGTH. The request method, the locale and standard
 * input belong to the whole process, so they are set before a form is read. GetPOSTData has to run
 * first, since the counts, values and dumps show what it stored.
 */
#include "foundation/kvt_post_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_platform_string.h"
#include "ntshim/eventlog/eventlog.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Built from pointer and length, so a value with a NUL inside, such as the one posted as "%00y",
// is compared with both its bytes instead of ending at the NUL.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// A form whose body is given by the test.
class GivenForm : public CPOSTDataBase {
 public:
  explicit GivenForm(std::string body, int readResult = 0)
      : body_(std::move(body)), readResult_(readResult) {}
  int ReadPOSTIn(KVTString& raw) override {
    raw = KVTString(body_.data(), static_cast<unsigned>(body_.size()));
    return readResult_;
  }
  int SetConverter(Converter*& converter) override {
    converter = nullptr;
    return 0;
  }
  // Copies the entries out in the order the cursor walks them, so the expected tables also fix
  // that order: the one in which each name first appears in the body.
  Fields fields() const {
    Fields out;
    KVTElementCursor cursor(entries);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      const auto* e = static_cast<const POSTentry*>(entries.elementAt(cursor));
      out.emplace_back(str(e->name), str(e->value));
    }
    return out;
  }

 private:
  std::string body_;
  int readResult_;
};

class PostDataTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("REQUEST_METHOD", "POST", 1); }
  void TearDown() override { KVTNoKeyElement::cleanUp(); }
};

struct BodyCase {
  const char* body;
  Fields fields;
};

TEST_F(PostDataTest, ParsesBodies) {
  // Repeated names join their values with commas, an empty value included, so "a=1&a=2&a=" ends as
  // "1,2,". Decoding runs once: "%25%32" becomes "%2" and is not decoded again, and "%2B" gives a
  // plus while a posted "+" gives a space. An escape without two hex digits is kept as it stands.
  // Empty pieces between "&" give no entry, though "=v" gives one with an empty name.
  const BodyCase cases[] = {
      {"a=1&b=&c=x+y%2Bz", {{"a", "1"}, {"b", ""}, {"c", "x y+z"}}},
      {"a=1&a=2&a=", {{"a", "1,2,"}}},
      // Names are decoded as values are; the name ends at the first "=" posted as such.
      {"n+m%41=v", {{"n mA", "v"}}},
      {"KVT_SUB_ENV%2ANAME_1=X&KVT_SUB_ENV*NAME_1=Y", {{"KVT_SUB_ENV*NAME_1", "X,Y"}}},
      {"a%3Db=c%3Dd", {{"a=b", "c=d"}}},
      {"a%2Bb+c=1", {{"a+b c", "1"}}},
      {"a%zz%4=1", {{"a%zz%4", "1"}}},
      {"a%00b=1&a=2", {{std::string("a\0b", 3), "1,2"}}},
      {"x=%41%62%7e", {{"x", "Ab~"}}},
      // Fields browsers never send still give defined entries.
      {"abc", {{"abc", ""}}},
      {"a&b=1", {{"a", ""}, {"b", "1"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"&&&", {}},
      {"=v", {{"", "v"}}},
      {"a==b", {{"a", "=b"}}},
      {"x=%", {{"x", "%"}}},
      {"x=%4", {{"x", "%4"}}},
      {"x=a%4", {{"x", "a%4"}}},
      {"x=%zz%g1%1g", {{"x", "%zz%g1%1g"}}},
      {"x=%25%32", {{"x", "%2"}}},
      {"x=%FF%e9", {{"x", "\xFF\xE9"}}},
      {"x=%00y", {{"x", std::string("\0y", 2)}}},
  };
  for (const auto& c : cases) {
    GivenForm form(c.body);
    EXPECT_EQ(form.GetPOSTData(), 0) << c.body;
    EXPECT_EQ(form.PostDataReceived(), 1) << c.body;
    EXPECT_EQ(form.fields(), c.fields) << c.body;
    EXPECT_EQ(form.NumberOfEntries(), static_cast<int>(c.fields.size())) << c.body;
  }
}

TEST_F(PostDataTest, ManyFieldsAndALateRepeat) {
  std::string body;
  // 50000 different names and then one repeat: the count must stay at 50000 while the value of
  // "n7" grows from "v" to "v,w".
  for (int i = 0; i < 50000; ++i) body += "n" + std::to_string(i) + "=v&";
  body += "n7=w";
  GivenForm form(body);
  ASSERT_EQ(form.GetPOSTData(), 0);
  EXPECT_EQ(form.NumberOfEntries(), 50000);
  EXPECT_EQ(str(form.ValueOf("n7")), "v,w");
}

TEST_F(PostDataTest, ValueOfIsExact) {
  // Names differ by case, so the two fields stay apart, and a spelling that was not posted, such
  // as "NAME", gives an empty value.
  GivenForm form("Name=x&name=y");
  ASSERT_EQ(form.GetPOSTData(), 0);
  EXPECT_EQ(str(form.ValueOf("Name")), "x");
  EXPECT_EQ(str(form.ValueOf("name")), "y");
  EXPECT_EQ(str(form.ValueOf("NAME")), "");
  EXPECT_EQ(str(form.DumpNameValues()),
            "Element 1<br>\nName = Name<br>\nvalue = x<br>\n<br>\n"
            "Element 2<br>\nName = name<br>\nvalue = y<br>\n<br>\n");
  EXPECT_EQ(str(form.DumpRawData()),
            "Raw input data received via post is:<br>\nName=x&name=y<br>\n<br>\n");
}

TEST_F(PostDataTest, OtherMethodsReadNothing) {
  setenv("REQUEST_METHOD", "GET", 1);
  // The form has a body to give, yet none of it may show up. For GET, and below with no method set
  // at all, the call returns 0 and reports that no data was received.
  GivenForm form("a=1");
  EXPECT_EQ(form.GetPOSTData(), 0);
  EXPECT_EQ(form.PostDataReceived(), 0);
  EXPECT_EQ(form.NumberOfEntries(), 0);
  EXPECT_EQ(str(form.DumpRawData()), "Raw input data received via post is:<br>\n<br>\n<br>\n");
  EXPECT_EQ(str(form.DumpNameValues()), "");
  unsetenv("REQUEST_METHOD");
  GivenForm none("a=1");
  EXPECT_EQ(none.GetPOSTData(), 0);
  EXPECT_EQ(none.PostDataReceived(), 0);
}

TEST_F(PostDataTest, ReadErrorIsPassedOn) {
  // The reader's code 5 must come back unchanged. PostDataReceived still gives 1, so it tells that
  // the request was a POST, not that its body could be read.
  GivenForm empty("", 5);
  EXPECT_EQ(empty.GetPOSTData(), 5);
  EXPECT_EQ(empty.PostDataReceived(), 1);
  EXPECT_EQ(empty.NumberOfEntries(), 0);
}

TEST_F(PostDataTest, ConvertValuesConvertsWholeValues) {
  GivenForm form("a=x&a=y");
  ASSERT_EQ(form.GetPOSTData(), 0);
  Converter* c = KVTFactory::createConverter(kKvtUcs2CodeSet, kKvtLatin1CodeSet);
  form.ConvertValues(c);
  // The joined value "x,y" is converted as one text, comma included: three characters of two bytes
  // each, high byte first. The length 6 is given because the literal starts with a NUL.
  EXPECT_EQ(str(form.ValueOf("a")), std::string("\0x\0,\0y", 6));
  KVTFactory::deleteConverter(c);
}

// The reader of the CGI programs, with standard input from a temporary file.
class StdinFormTest : public PostDataTest {
 protected:
  void SetUp() override {
    PostDataTest::SetUp();
    // An array and not a pointer to the literal, because mkstemp writes the name it chose over the
    // X's.
    char name[] = "/tmp/kvtpostXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    unlink(path_.c_str());
    unsetenv("CONTENT_LENGTH");
    PostDataTest::TearDown();
  }
  // Runs CPOSTData over body with CONTENT_LENGTH (null: unset).
  int run(const std::string& body, const char* length, CPOSTData& form) {
    // Opening with "wb" empties the file, so nothing of a longer body from the case before is left
    // behind the new one.
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    // Reopening puts standard input at the start of the new body and drops any end-of-file state
    // left by the case before.
    EXPECT_NE(std::freopen(path_.c_str(), "rb", stdin), nullptr);
    if (length != nullptr)
      setenv("CONTENT_LENGTH", length, 1);
    else
      unsetenv("CONTENT_LENGTH");
    return form.GetPOSTData();
  }
  std::string path_;
};

TEST_F(StdinFormTest, ContentLengthRules) {
  struct Case {
    const char* body;
    const char* length;
    bool ok;
    const char* a;  // value of "a" when ok
    int entries;
  };
  // A sign, a blank, trailing letters or too large a number is refused even though the three bytes
  // "a=1" are there to read. A missing, empty or zero length is a success with no entries.
  const Case cases[] = {
      {"a=1&b=2\n", "8", true, "1", 2},   // the newline is stripped
      {"a=1  \r\n", "7", true, "1", 1},
      {"a=1&b=2", "5", true, "1", 2},     // cut at CONTENT_LENGTH: "a=1&b"
      {"a=1", "100", true, "1", 1},       // short input: what was read
      {"a=1\nb=2", "7", true, "1\nb=2", 1},
      {"a=1", nullptr, true, "", 0},      // no CONTENT_LENGTH: no body
      {"a=1", "0", true, "", 0},
      {"a=1", "", true, "", 0},
      {"a=1", "-5", false, "", 0},
      {"a=1", "3x", false, "", 0},
      {"a=1", " 3", false, "", 0},
      {"a=1", "1048577", false, "", 0},
      {"a=1", "99999999999999999999", false, "", 0},
  };
  for (const auto& c : cases) {
    CPOSTData form;
    const int rc = run(c.body, c.length, form);
    const std::string label = std::string(c.body) + " / " + (c.length ? c.length : "(unset)");
    EXPECT_EQ(rc == 0, c.ok) << label;
    // Holds for the refused lengths too, as the request was still a POST.
    EXPECT_EQ(form.PostDataReceived(), 1) << label;
    EXPECT_EQ(form.NumberOfEntries(), c.entries) << label;
    if (c.ok) {
      EXPECT_EQ(str(form.ValueOf("a")), c.a) << label;
    }
    KVTNoKeyElement::cleanUp();
  }
}

// The locale field switches locale and DBCS mode, but only to the table's locales.
TEST_F(PostDataTest, LocaleFieldSetsOnlyTableLocales) {
  const char* binary = std::getenv("KVT_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  setenv("LOCPATH", (std::string(binary) + "/locale").c_str(), 1);
  KvtTestLog log;  // KVT7042 is logged for each refused locale
  ASSERT_TRUE(kvtOpenTestLog(log));

  // Starts from a known locale, so that a refused name can be seen to have changed nothing.
  std::setlocale(LC_ALL, "C");
  // The first value is decoded before it is judged, so the log must show "../../x_y". The second
  // is refused although plain DE_DE is accepted below. The other field of each body is still read.
  for (const char* bad : {"KVT_TAG_LOCALE=..%2F..%2Fx_y&a=1", "KVT_TAG_LOCALE=DE_DE.UTF-8&a=1",
                          "KVT_TAG_LOCALE=XX_YY&a=1", "KVT_TAG_LOCALE=_Z&a=1"}) {
    GivenForm form(bad);
    EXPECT_EQ(form.GetPOSTData(), 0) << bad;
    EXPECT_EQ(str(form.ValueOf("a")), "1") << bad;
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << bad;
  }
  EXPECT_EQ(KvtPlatformString::isDBCSMode(), 0);
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  ASSERT_EQ(records.size(), 4u);  // KVT7042 for each
  EXPECT_EQ(records[0].eventId, 40u);
  EXPECT_EQ(records[0].inserts[0], "../../x_y");
  EXPECT_EQ(records[1].inserts[0], "DE_DE.UTF-8");

  GivenForm german("KVT_TAG_LOCALE=DE_DE&a=1");
  ASSERT_EQ(german.GetPOSTData(), 0);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "DE_DE@CP1252");
  EXPECT_EQ(KvtPlatformString::isDBCSMode(), 0);

  // Here the locale field comes last and must work as well as in first place.
  GivenForm japanese("a=1&KVT_TAG_LOCALE=JA_JP");
  ASSERT_EQ(japanese.GetPOSTData(), 0);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "JA_JP@WINDOWS-31J");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");  // only the character set is loaded
  EXPECT_EQ(KvtPlatformString::isDBCSMode(), 1);
  // The locale belongs to the process, so it is put back for the tests that run after this one.
  std::setlocale(LC_ALL, "C");
  kvtCloseTestLog(log);
}

}  // namespace
