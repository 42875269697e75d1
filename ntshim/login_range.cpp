#include "ntshim/login_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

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

// The blanks that separate words: those of the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What the file holds, or as much as could be read; nothing when it cannot be opened.
std::string readText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string loginDefsPath() {
  const char* path = std::getenv("KVT_LOGIN_DEFS");
  if (path != nullptr && *path != '\0') return path;
  return "/etc/login.defs";
}

LoginRanges readLoginRanges(const std::string& path) {
  // Every page that lists accounts reads the file: it is split here rather than through
  // a stream per line, which cost more than the rest of such a page.
  LoginRanges ranges;
  const std::string text = readText(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // The line's first three words: a setting, its value, and what follows them.
    std::string_view words[3];
    int count = 0;
    for (std::size_t i = 0; count < 3;) {
      while (i < line.size() && isBlank(line[i])) ++i;
      if (i >= line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      words[count++] = line.substr(start, i - start);
    }
    if (count < 2 || words[0][0] == '#') continue;
    if (count == 3 && words[2][0] != '#') continue;
    const std::string_view name = words[0];
    unsigned long number = 0;
    if (!parseNumber(words[1], number)) continue;
    if (name == "UID_MIN") ranges.uids.min = number;
    else if (name == "UID_MAX") ranges.uids.max = number;
    else if (name == "GID_MIN") ranges.gids.min = number;
    else if (name == "GID_MAX") ranges.gids.max = number;
  }
  return ranges;
}

}  // namespace ntshim
