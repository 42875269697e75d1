#include "ntshim/accounts/login_range.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ntshim/sysfiles/settings_text.h"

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

// One line of the file: a setting, its value, and nothing after them but a comment.
void readSetting(std::string_view line, LoginRanges& ranges) {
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
}

// The position of the next "ID_M" at or after `from`, or npos. Found by its "D", a rare
// letter in the file, with memchr: glibc's memmem takes some four instructions a byte.
std::size_t nextMark(std::string_view text, std::size_t from) {
  for (std::size_t at = from + 1; at + 2 < text.size(); ++at) {
    const void* d = std::memchr(text.data() + at, 'D', text.size() - 2 - at);
    if (d == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(d) - text.data());
    if (text[at - 1] == 'I' && text[at + 1] == '_' && text[at + 2] == 'M') return at - 1;
  }
  return std::string_view::npos;
}

LoginRanges parseLoginRanges(const std::string& text) {
  // Every page reads the file, some four hundred lines nearly all comments, and four
  // settings count: each line that sets one holds "ID_M", so only the lines holding it
  // are read, in the file's order (the last setting of a value wins).
  LoginRanges ranges;
  const std::string_view all(text);
  std::size_t from = 0;
  while (from < all.size()) {
    const std::size_t at = nextMark(all, from);
    if (at == std::string_view::npos) break;
    const std::size_t lineStart = at == 0 ? 0 : all.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    std::size_t lineEnd = all.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = all.size();
    readSetting(all.substr(lineStart, lineEnd - lineStart), ranges);
    from = lineEnd;
  }
  return ranges;
}

}  // namespace

int readLoginRanges(LoginRanges& ranges) {
  std::string text;
  int err = 0;
  ranges = LoginRanges{};
  if (!readSystemFile(bypath::SystemFile::kLoginDefs, text, &err)) return err == ENOENT ? 0 : err;
  ranges = parseLoginRanges(text);
  return 0;
}

}  // namespace ntshim
