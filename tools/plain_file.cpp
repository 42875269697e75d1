/*
 * Turns a path into an open descriptor for a plain file and reads a bounded prefix through it.
 * openPlainPath makes the path absolute, then leaves the folder walk and the last open to
 * tree_access. readPlainPath builds on it and drops the reason for a refusal.
 */
#include "tools/plain_file.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kvttools {

tree_access::Fd openPlainPath(const std::string& given, tree_access::Refusal& refusal) {
  refusal = tree_access::Refusal{};
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      refusal = {errno, given};
      return tree_access::Fd();
    }
    path = std::string(cwd) + "/" + path;
  }
  // The dots are settled as text before a folder is opened: from /srv/a, "../b" becomes /srv/b.
  path = std::filesystem::path(path).lexically_normal().string();
  const auto [folderPath, name] = tree_access::splitLast(path);
  const tree_access::Fd folder = tree_access::openFolder(folderPath, refusal);
  if (!folder.valid()) return tree_access::Fd();
  tree_access::Fd file = tree_access::openPlainFile(folder.get(), name, refusal);
  if (!file.valid()) refusal.at = path;
  return file;
}

bool readPlainPath(const std::string& path, std::size_t limit, std::string& text) {
  tree_access::Refusal refusal;
  const tree_access::Fd file = openPlainPath(path, refusal);
  if (!file.valid()) return false;
  text.assign(limit, '\0');
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so it is repeated until the limit or the end of
  // the file.
  while (done < limit) {
    const ssize_t got = ::read(file.get(), text.data() + done, limit - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return true;
}

}  // namespace kvttools
