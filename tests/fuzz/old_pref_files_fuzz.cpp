// The previous release's files that the migration parses as text: a client
// application's "name: value" preference file and a browser hotlist. Input: the bytes
// of one file, fed to both parsers. The preference text built from a file must load
// back to the same text, with no line dropped, and the emulator and window-manager rewrites must not fail.
// A file the migration's reader check takes as text of the old code page in lines
// converts without losing a line: every setting line of it (a name, a colon and a value;
// the first of each name) is a line of the converted text, and nothing else is.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "migration/bookmark_converter.h"
#include "migration/old_text.h"
#include "migration/resource_conversions.h"
#include "migration/resource_file.h"

namespace {

std::string textOf(ResourceFile& file) {
  KVTString text;
  int rc = 0;
  file.getFileText(rc, text);
  return std::string(static_cast<char*>(text), text.length());
}

bool white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

// The lines a preference file's settings make, read line by line as the old server
// read them: "name: value" of the first line of each name that has a value.
std::vector<std::string> settingLines(std::string_view file) {
  std::set<std::string> named;
  std::vector<std::string> lines;
  while (!file.empty()) {
    const std::size_t end = std::min(file.find('\n'), file.size());
    const std::string_view line = trimmed(file.substr(0, end));
    file.remove_prefix(std::min(end + 1, file.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name.empty() || !named.insert(name).second || value.empty()) continue;
    lines.push_back(name + ": " + std::string(value));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVTString input(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));

  ResourceFile first("fuzz", nullptr, nullptr, nullptr);
  first.addResourceLines(input);
  std::string once = textOf(first);
  ResourceFile second("fuzz", nullptr, nullptr, nullptr);
  second.addResourceLines(KVTString(once.data(), static_cast<unsigned>(once.size())));
  if (textOf(second) != once) std::abort();
  // Every line the converter builds is a setting: loaded again, none is dropped.
  if (second.droppedLines() != 0) std::abort();
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!old_text::firstFault(raw, old_text::Form::kLines) && linesOf(once) != settingLines(raw)) std::abort();
  mapDesktopResources(second);
  mapEmulatorResources(second, "TL5250", "/tessel/UserData/");
  mapEmulatorResources(second, "TL3270", "/tessel/UserData/");
  textOf(second);

  BookmarkConverter bookmarks(input, nullptr);
  KVTString out;
  bookmarks.buildBookmarkFile(out);
  return 0;
}
