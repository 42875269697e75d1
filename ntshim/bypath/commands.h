// System commands a tool runs (the service report's), found in the system's folders.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace bypath {

// Whether the file at path (a system folder of PATH and a command's name) may be run.
[[nodiscard]] bool isRunnable(const char* path);
// Runs the system command at path, found so (posix_spawn).
[[nodiscard]] int spawnSystemCommand(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                                     const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
// Whether the registry file at path is readable by the real account, to say so in a
// report; the registry itself opens it through the door.
[[nodiscard]] bool registryReadable(const char* path);

}  // namespace bypath
