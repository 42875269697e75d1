#include "ntshim/login_range.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ntshim {
namespace {

// A plain decimal number, nothing else on the line but blanks and a comment.
bool parseNumber(const std::string& text, unsigned long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

std::string loginDefsPath() {
  const char* path = std::getenv("KVT_LOGIN_DEFS");
  if (path != nullptr && *path != '\0') return path;
  return "/etc/login.defs";
}

LoginRanges readLoginRanges(const std::string& path) {
  LoginRanges ranges;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, value, rest;
    if (!(words >> name >> value) || name[0] == '#') continue;
    if (words >> rest && rest[0] != '#') continue;
    unsigned long number = 0;
    if (!parseNumber(value, number)) continue;
    if (name == "UID_MIN") ranges.uids.min = number;
    else if (name == "UID_MAX") ranges.uids.max = number;
    else if (name == "GID_MIN") ranges.gids.min = number;
    else if (name == "GID_MAX") ranges.gids.max = number;
  }
  return ranges;
}

}  // namespace ntshim
