// kvt::test::ucs2Units: a text of UTF-16 code units as the bytes of a UCS-2 file
// without its mark, in either order, for tests that write files as editors do (a
// character beyond UCS-2 as its surrogate pair, as a u"" literal holds it).
#ifndef KVT_TESTS_SUPPORT_KVT_UCS2_UNITS_H_
#define KVT_TESTS_SUPPORT_KVT_UCS2_UNITS_H_

#include <string>

namespace kvt::test {

inline std::string ucs2Units(const std::u16string& text, bool bigEndian = true) {
  std::string out;
  for (char16_t u : text) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_UCS2_UNITS_H_
