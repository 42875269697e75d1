#include "ntshim/login_range.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "ntshim/settings_text.h"

namespace ntshim {
namespace {

// A plain decimal number, nothing else on the line but blanks and a comment.
bool parseNumber(std::string_view view, unsigned long& value) {
  const std::string text(view);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

LoginRanges parseLoginRanges(const std::string& text) {
  // Every page that lists accounts reads the file: it is split here rather than through
  // a stream per line, which cost more than the rest of such a page.
  LoginRanges ranges;
  forEachLine(text, [&ranges](std::string_view line) {
    // The line's first three words: a setting, its value, and what follows them. Most
    // lines of the file are comments, told by their first word alone.
    std::size_t first = 0;
    while (first < line.size() && isSettingsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') return;
    std::string_view words[3];
    const int count = leadingWords(line.substr(first), words, 3);
    if (count < 2) return;
    if (count == 3 && words[2][0] != '#') return;
    const std::string_view name = words[0];
    unsigned long number = 0;
    if (!parseNumber(words[1], number)) return;
    if (name == "UID_MIN") ranges.uids.min = number;
    else if (name == "UID_MAX") ranges.uids.max = number;
    else if (name == "GID_MIN") ranges.gids.min = number;
    else if (name == "GID_MAX") ranges.gids.max = number;
  });
  return ranges;
}

}  // namespace

std::string loginDefsPath() {
  const char* path = std::getenv("KVT_LOGIN_DEFS");
  if (path != nullptr && *path != '\0') return path;
  return "/etc/login.defs";
}

LoginRanges readLoginRanges(const std::string& path) {
  struct Last {
    std::string path;
    std::string text;
    LoginRanges ranges;
  };
  static std::mutex lock;
  static Last last;
  static bool haveLast = false;
  std::string text;
  readSettingsFile(path, text);
  std::lock_guard<std::mutex> guard(lock);
  if (haveLast && last.path == path && last.text == text) return last.ranges;
  const LoginRanges ranges = parseLoginRanges(text);
  last = Last{path, std::move(text), ranges};
  haveLast = true;
  return ranges;
}

}  // namespace ntshim
