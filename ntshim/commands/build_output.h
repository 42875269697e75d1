// writeBuildOutput: how a build-time tool (the message-table generator gen_messages, the
// catalogue compiler kvtmsgc) writes what it makes into the build folder.
//
// The build folder is wherever the developer points the build, often through a
// symbolic link (a build folder on another disk, a path under a linked home), and no
// other account writes there: the door's rule (ntshim/door: never a link on the way),
// which guards what runs as root or as the web account, has nothing to guard here and
// would only refuse such a build. So the path is taken as given, links and all.
//
// The output is still written whole: the bytes go into a new file beside the target
// (its name and ".XXXXXX", made exclusively), which is renamed over the target only
// once every byte is in; a write that fails removes that file and leaves the target as
// it was, so a stopped or failed build step never leaves half a file for the next one
// to take as made. The file gets `mode` exactly, as the install copies it.
//
// Never for a program that runs as root or as the web account: scripts/check-door
// refuses the by-path calls below in any object such a program links.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ntshim {

// 0, or the errno value of the step that failed (the target is then as it was).
[[nodiscard]] inline int writeBuildOutput(const std::string& path, std::string_view bytes,
                                          mode_t mode = 0644) {
  std::string work = path + ".XXXXXX";
  const int fd = ::mkstemp(work.data());
  if (fd < 0) return errno;
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  for (std::size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(work.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(work.c_str());
  return err;
}

}  // namespace ntshim
