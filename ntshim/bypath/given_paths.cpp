// Paths the administrator gives (given_paths.h).
#include "ntshim/bypath/given_paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace bypath {

// Passes each path straight to one system or library call and returns its result, with errno left
// as set; links are followed unless openGivenFolder's caller adds O_NOFOLLOW.
int openGivenFolder(const char* path, int flags) { return ::open(path, O_DIRECTORY | O_CLOEXEC | flags); }

int openGivenFile(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int statNamedOutput(const char* path, struct ::stat* st) { return ::stat(path, st); }

char* resolveGivenPath(const char* path, char* resolved) { return ::realpath(path, resolved); }

int enterGivenFolder(const char* path) { return ::chdir(path); }

int workingFolderRoom(struct ::statvfs* out) { return ::statvfs(".", out); }

}  // namespace bypath
