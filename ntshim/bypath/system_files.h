// The machine's own files and folders a program reaches by a path fixed here: the
// system's (root's), or the process's own in /proc. No other account can put a link or
// a file on their way, so they are read or looked at by path.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

namespace bypath {

// The small settings files a program reads whole.
enum class SystemFile {
  kProcessStatus,  // /proc/self/status: the process's own status (its memory, for a page's log)
  kResolverConf,   // /etc/resolv.conf, or the file KVT_RESOLV_CONF names (the tests'): the domain
  kLoginDefs,      // /etc/login.defs, or the file KVT_LOGIN_DEFS names (the tests'): the login range
  kSocketBacklog,  // /proc/sys/net/core/somaxconn: the longest listen queue the system grants
};
// Its path.
std::string systemFilePath(SystemFile file);
// Opens it to read (-1 with errno when it cannot be opened).
[[nodiscard]] int openSystemFile(SystemFile file);

// The program's own path (readlink of /proc/self/exe) into out, without a NUL; its
// length, or -1 with errno. Async-signal-safe.
[[nodiscard]] ssize_t readOwnProgramPath(char* out, size_t n);
// The path the process's own descriptor fd names now (readlink of /proc/self/fd/N),
// without a NUL; its length, or -1 with errno.
[[nodiscard]] ssize_t readOwnDescriptorPath(int fd, char* out, size_t n);
// Opens the null device (/dev/null) with flags.
[[nodiscard]] int openNullDevice(int flags);
// Whether /proc/self/fd can be walked: linking a file made without a name needs it.
[[nodiscard]] bool procFdUsable();
// Whether systemd runs the machine (/run/systemd/system is a folder, not followed).
[[nodiscard]] bool systemdRuns();
// The mounts the process sees (setmntent of /proc/self/mounts); null with errno.
[[nodiscard]] FILE* openMountTable();

}  // namespace bypath
