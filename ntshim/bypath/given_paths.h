// Paths the administrator gives (a command's argument, the registry's install location,
// the output file root started a service with): the bases the door walks from, taken
// as given. What lies below them is reached through the door, never by path.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace bypath {

// Opens the folder at path (O_DIRECTORY | O_CLOEXEC and flags: O_PATH, O_NOFOLLOW...):
// the install location, the working folder the start-up set ("."), or the folder of a
// service's own output file, each root's.
[[nodiscard]] int openGivenFolder(const char* path, int flags);
// Opens the file at path to read: a file the administrator names to a service (the
// sign-on service's 401 page, given by root or the install's, read once at start).
[[nodiscard]] int openGivenFile(const char* path);
// The status of the file now at path, followed (stat): a service's own output file by
// the name root started it with, compared with the output it holds; opens nothing.
[[nodiscard]] int statNamedOutput(const char* path, struct ::stat* st);
// Resolves path (realpath, into resolved or a new buffer to free) into the base the door
// then walks from, or the name a report shows; opens nothing.
[[nodiscard]] char* resolveGivenPath(const char* path, char* resolved);
// Makes path the working folder (chdir): the install location the registry names, and
// its parent, the working folder the door walks from.
[[nodiscard]] int enterGivenFolder(const char* path);
// The free room of the working folder (statvfs of "."), for a report.
[[nodiscard]] int workingFolderRoom(struct ::statvfs* out);

}  // namespace bypath
