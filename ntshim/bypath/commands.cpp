// System commands (commands.h).
#include "ntshim/bypath/commands.h"

#include <unistd.h>

namespace bypath {

// Both checks use access, which judges by the real user and group ids, not the effective ones; a
// failed spawn is reported as the returned error number, not as -1.
bool isRunnable(const char* path) { return ::access(path, X_OK) == 0; }

int spawnSystemCommand(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  return ::posix_spawn(pid, path, actions, attributes, argv, envp);
}

bool registryReadable(const char* path) { return ::access(path, R_OK) == 0; }

}  // namespace bypath
