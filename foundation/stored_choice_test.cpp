// The option of a stored value a list does not offer, and which posted choice keeps it.
#include "foundation/stored_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

TEST(StoredChoice, OptionShowsTheValueAsItStandsSelectedAndEscaped) {
  const struct {
    const char* stored;
    const char* option;
  } cases[] = {
      {"DE_DE.UTF-8", "<OPTION SELECTED VALUE=\"DE_DE.UTF-8\">DE_DE.UTF-8\n"},
      {" de_DE ", "<OPTION SELECTED VALUE=\"de_DE\">de_DE\n"},
      {"a\"<b>&c", "<OPTION SELECTED VALUE=\"a&quot;&lt;b&gt;&amp;c\">a&quot;&lt;b&gt;&amp;c\n"},
      {"", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(kvtStoredChoiceOption(c.stored, nullptr)), c.option) << c.stored;
}

TEST(StoredChoice, OnlyTheStoredValueComesBackUnchecked) {
  EXPECT_TRUE(kvtKeepsStoredChoice("POSIX", "POSIX"));
  EXPECT_TRUE(kvtKeepsStoredChoice(" POSIX ", "POSIX"));
  EXPECT_FALSE(kvtKeepsStoredChoice("posix", "POSIX"));
  EXPECT_FALSE(kvtKeepsStoredChoice("C", "POSIX"));
  EXPECT_FALSE(kvtKeepsStoredChoice("", ""));  // nothing stored keeps nothing
}

// What a browser sends back for a value the page showed, and which posted values count
// as that value left alone: what a browser cannot send (a CR in a text field) never
// does, and what it does send for the stored value always does.
TEST(StoredChoice, UntouchedIsWhatABrowserSendsForTheShownValue) {
  using How = KvtShownAs;
  const struct {
    std::string stored;
    How how;
    std::string sent;         // what a browser sends back for it
    std::string otherPosted;  // a value typed instead: not untouched
  } cases[] = {
      {"-a\rb", How::kTextField, "-ab", "-a\rb"},
      {"c\r\nd\ne\rf", How::kTextField, "cdef", "c d e f"},
      {"x\ty", How::kTextField, "x\ty", "x y"},
      {std::string("a\0b", 3), How::kTextField, "ab", std::string("a\0b", 3)},
      {"p=1\nq=2\rr=3\r\ns=4", How::kTextArea, "p=1\r\nq=2\r\nr=3\r\ns=4", "p=1\nq=2\rr=3\r\ns=4"},
      {"a\x81" "b", How::kTextField, "a\x81" "b", "ab"},
      {"plain", How::kTextArea, "plain", "Plain"},
  };
  for (const auto& c : cases) {
    const KVTString stored(c.stored.data(), static_cast<unsigned>(c.stored.size()));
    const KVTString sent(c.sent.data(), static_cast<unsigned>(c.sent.size()));
    const KVTString other(c.otherPosted.data(), static_cast<unsigned>(c.otherPosted.size()));
    EXPECT_EQ(str(kvtAsBrowserSends(stored, c.how)), c.sent) << c.stored;
    EXPECT_TRUE(kvtKeepsStoredChoice(sent, stored, c.how)) << c.stored;
    EXPECT_TRUE(kvtKeepsStoredChoice(KVTString(" ") + sent + " ", stored, c.how)) << c.stored;
    EXPECT_FALSE(kvtKeepsStoredChoice(other, stored, c.how)) << c.stored;
  }
}

}  // namespace
