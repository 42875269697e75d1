// kvt::test::applyAccessList gives a file or folder that a test made itself an access
// list by its path: it opens the path and sets the list on the descriptor, as the
// programs do (ntshim/acl/file_acl.h sets lists only through descriptors). The path is
// followed as any open follows it: tests point it at what they made, never at a link
// they planted.
#ifndef KVT_TESTS_SUPPORT_KVT_ACCESS_LIST_H_
#define KVT_TESTS_SUPPORT_KVT_ACCESS_LIST_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ntshim/acl/file_acl.h"

namespace kvt::test {

// 0 or an errno value, as ntshim::applyAccessList gives.
inline int applyAccessList(const std::string& path, const std::vector<ntshim::AclEntry>& entries,
                           bool isDirectory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (isDirectory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  const int rc = ntshim::applyAccessList(fd, entries, isDirectory);
  ::close(fd);
  return rc;
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_ACCESS_LIST_H_
