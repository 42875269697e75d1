// The machine's own files, by their fixed paths (system_files.h).
#include "ntshim/bypath/system_files.h"

#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ntshim/fdpath/descriptor_path.h"

namespace bypath {
namespace {

std::string fromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

}  // namespace

std::string systemFilePath(SystemFile file) {
  switch (file) {
    case SystemFile::kProcessStatus: return "/proc/self/status";
    case SystemFile::kResolverConf: return fromEnvironment("KVT_RESOLV_CONF", "/etc/resolv.conf");
    case SystemFile::kLoginDefs: return fromEnvironment("KVT_LOGIN_DEFS", "/etc/login.defs");
    case SystemFile::kSocketBacklog: return "/proc/sys/net/core/somaxconn";
  }
  return "/nonexistent";
}

int openSystemFile(SystemFile file) { return ::open(systemFilePath(file).c_str(), O_RDONLY | O_CLOEXEC); }

ssize_t readOwnProgramPath(char* out, size_t n) { return ::readlink("/proc/self/exe", out, n); }

ssize_t readOwnDescriptorPath(int fd, char* out, size_t n) {
  return ::readlink(ntshim::DescriptorPath(fd).c_str(), out, n);
}

int openNullDevice(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

bool procFdUsable() { return ::access("/proc/self/fd", X_OK) == 0; }

bool systemdRuns() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* openMountTable() { return ::setmntent("/proc/self/mounts", "r"); }

}  // namespace bypath
