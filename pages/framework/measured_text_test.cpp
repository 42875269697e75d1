// The measured searches must find what KVTString's own searches find (outside DBCS
// mode), whatever the text: each case is checked against KVTString::indexOf.
#include "pages/framework/measured_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MeasuredText, FindsWhatIndexOfFinds) {
  struct Case {
    std::string hay;
    std::string needle;
  };
  const std::string tag = "\"KVT_SUB_";
  const Case cases[] = {
      {"\"KVT_SUB_A\"", tag},                        // at the start
      {"x=\"1\" y=\"KVT\" \"KVT_SUB_A\"", tag},      // first bytes that lead nowhere
      {"\"\"KVT_SUB_A\"", tag},                      // the first byte twice
      {"KKK\"KVT_SUB_", tag},                        // at the very end
      {"\"KVT_SUB", tag},                            // one byte short
      {"", tag},
      {"abc", ">"},                                  // one byte, missing
      {"a>b>c", ">"},
      {"ab", "ab"},                                  // two bytes
      {"aab", "ab"},
      {std::string("\"KVT\0\"KVT_SUB_A\"", 15), tag},  // behind a NUL: not searched
      {"<!--\"KVT_SUB_REND\"-->", "<!--\"KVT_SUB_REND\"-->"},
      {"-->--", "-->"},
      {"abc", std::string("b\0c", 3)},              // a needle cut at its NUL
  };
  for (const Case& c : cases) {
    const KVTString hay(c.hay.data(), static_cast<unsigned>(c.hay.size()));
    const KVTString needle(c.needle.data(), static_cast<unsigned>(c.needle.size()));
    const std::string_view measured = searchable(hay);
    for (unsigned start = 0; start <= c.hay.size() + 2; ++start) {
      EXPECT_EQ(findFrom(measured, viewOf(needle), start), hay.indexOf(needle, start))
          << "hay \"" << c.hay << "\" needle \"" << c.needle << "\" from " << start;
      if (c.needle.size() == 1) {
        EXPECT_EQ(findFrom(measured, c.needle[0], start), hay.indexOf(c.needle[0], start))
            << "hay \"" << c.hay << "\" byte '" << c.needle << "' from " << start;
      }
    }
  }
}

}  // namespace
