// The calls on log and trace files named by path (log_file_calls.h).
#include "platform/log_files/log_file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vor::log_files {

int openNamedLogFile(const char* name) { return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640); }

int statNamedLogFile(const char* name, struct ::stat* st) { return ::stat(name, st); }

int removeNamedLogFile(const char* name) { return ::unlink(name); }

int renameNamedLogFile(const char* from, const char* to) { return ::rename(from, to); }

int createTraceFile(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
}

}  // namespace vor::log_files
