// Test support: the fields the built page templates offer in their forms, so a page's
// test can hold what the templates post against what the page declares it takes
// (TLMgrCGI::storedAs). The templates are read as the build makes them
// (<build>/data/templates/Tmpls/EN_US/*.htm, UCS-2, every part and scope variant
// assembled): a template changed, added or given a field shows here without a test
// naming it.
#pragma once

#include <iconv.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kvt_test {

// The text of a UCS-2 (or UTF-16) template, as UTF-8.
inline std::string utf8OfTemplate(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::vector<char> out(bytes.size() * 2 + 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  return std::string(out.data(), out.size() - outLeft);
}

// The names of the controls (input, select, text area) of text's forms whose action ends
// in program ("kvtcgsst.exe"), in order; a repeated row's "..._UNQ" as row 1 ("..._1").
// The fields a page puts in as it serves ("KVT_SUB_HIDDEN") are not in a template.
inline std::vector<std::string> formFieldsOf(const std::string& text, const std::string& program) {
  // The forms are found by searching, not by one pattern over the whole text: a lazy
  // pattern across a form's body recurses once a character in the standard library's
  // matcher, which a long form under the sanitizers takes past the stack.
  static const std::regex action(R"re(\baction="([^"]*)")re", std::regex::icase);
  static const std::regex control(R"re(<(?:input|select|textarea)\s[^>]*?\bname="([^"]*)")re", std::regex::icase);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> fields;
  for (std::size_t at = lower.find("<form"); at != std::string::npos; at = lower.find("<form", at + 1)) {
    if (at + 5 >= lower.size() || !std::isspace(static_cast<unsigned char>(lower[at + 5]))) continue;
    const std::size_t tagEnd = lower.find('>', at);
    if (tagEnd == std::string::npos) break;
    const std::size_t end = lower.find("</form>", tagEnd);
    if (end == std::string::npos) break;
    const std::string tag = text.substr(at, tagEnd - at);
    std::smatch named;
    const std::string posted = std::regex_search(tag, named, action) ? named[1].str() : std::string();
    if (posted.size() < program.size() ||
        posted.compare(posted.size() - program.size(), program.size(), program) != 0) {
      at = end;
      continue;
    }
    const std::string body = text.substr(tagEnd + 1, end - tagEnd - 1);
    for (auto c = std::sregex_iterator(body.begin(), body.end(), control); c != std::sregex_iterator(); ++c) {
      std::string name = (*c)[1];
      if (name.size() > 4 && name.compare(name.size() - 4, 4, "_UNQ") == 0) name.replace(name.size() - 4, 4, "_1");
      fields.push_back(name);
    }
    at = end;
  }
  return fields;
}

// Every built template whose forms post to program: its file name and the fields of
// those forms. Empty when the build's templates cannot be found.
inline std::map<std::string, std::vector<std::string>> builtTemplatesPostingTo(const std::string& program) {
  std::map<std::string, std::vector<std::string>> templates;
  const char* binary = std::getenv("KVT_BINARY_DIR");
  if (binary == nullptr) return templates;
  const std::filesystem::path folder = std::filesystem::path(binary) / "data/templates/Tmpls/EN_US";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".htm") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields = formFieldsOf(utf8OfTemplate(bytes), program);
    if (!fields.empty()) templates[entry.path().filename().string()] = std::move(fields);
  }
  return templates;
}

}  // namespace kvt_test
