// Test support: the fields the built page templates offer in their forms, so a page's
// test can hold what the templates post against what the page declares it takes
// (TLMgrCGI::storedAs). The templates are read as the build makes them
// (<build>/data/templates/Tmpls/EN_US/*.htm, UCS-2, every part and scope variant
// assembled): a template changed, added or given a field shows here without a test
// naming it.
#pragma once

#include <iconv.h>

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
  static const std::regex form(R"re(<form\s[^>]*action="([^"]*)"[^>]*>([\s\S]*?)</form>)re", std::regex::icase);
  static const std::regex control(R"re(<(?:input|select|textarea)\s[^>]*?\bname="([^"]*)")re", std::regex::icase);
  std::vector<std::string> fields;
  for (auto f = std::sregex_iterator(text.begin(), text.end(), form); f != std::sregex_iterator(); ++f) {
    const std::string action = (*f)[1];
    if (action.size() < program.size() || action.compare(action.size() - program.size(), program.size(), program) != 0)
      continue;
    const std::string body = (*f)[2];
    for (auto c = std::sregex_iterator(body.begin(), body.end(), control); c != std::sregex_iterator(); ++c) {
      std::string name = (*c)[1];
      if (name.size() > 4 && name.compare(name.size() - 4, 4, "_UNQ") == 0) name.replace(name.size() - 4, 4, "_1");
      fields.push_back(name);
    }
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
