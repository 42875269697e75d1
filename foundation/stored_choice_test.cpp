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

}  // namespace
