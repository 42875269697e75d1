// What a message text of this system may not say: it runs on Linux, so no advice for
// another system (a Windows NT tool, a message DLL, a drive letter, a path written with
// backslashes), and its texts are set with one blank between words and the article
// the product's name takes. The message catalogue tests run every text through it.
#ifndef KVT_TESTS_SUPPORT_KVT_CATALOGUE_WORDS_H_
#define KVT_TESTS_SUPPORT_KVT_CATALOGUE_WORDS_H_

#include <cctype>
#include <string>
#include <string_view>

namespace kvt::test {

// The first fault of the text, said in a few words; empty for a text without one.
inline std::string catalogueWordFault(std::string_view text) {
  if (text.find("Windows NT") != std::string_view::npos) return "names Windows NT";
  for (std::string_view dll : {".dll", ".DLL", " DLL", "DLL "})
    if (text.find(dll) != std::string_view::npos) return "names a DLL";
  // A product name starts with a consonant: it takes "a".
  for (std::string_view name : {"an Corvel", "an Tessel", "An Corvel", "An Tessel"})
    if (text.find(name) != std::string_view::npos) return "\"" + std::string(name) + "\"";
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '}'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A blank before the text's last character (a text may end in one blank).
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') return "a double blank";
    // A drive letter ("C:" or "C:\"), a backslash between two words of a path (a
    // lone backslash listed among characters is no path).
    if (text[i] == ':' && i > 0 && std::isupper(static_cast<unsigned char>(text[i - 1])) != 0 &&
        (i == 1 || !word(text[i - 2])) && (i + 1 == text.size() || !word(text[i + 1])))
      return "a drive letter";
    if (text[i] == '\\' && i > 0 && i + 1 < text.size() && word(text[i - 1]) &&
        (word(text[i + 1]) || text[i + 1] == '{'))
      return "a backslash path";
  }
  return std::string();
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_CATALOGUE_WORDS_H_
