// The calls on a log file or trace file named by path: the only file calls of the
// named log files (vor_log_files.h). They follow the name as given, links included,
// which is why no program that runs as root or as the web account links them (the
// door check refuses their symbols there).
#pragma once

#include <sys/stat.h>

namespace vor::log_files {

// Opens the named log file to append, made 0640 when missing.
[[nodiscard]] int openNamedLogFile(const char* name);
// The size of that file, to turn it over (stat).
[[nodiscard]] int statNamedLogFile(const char* name, struct ::stat* st);
// Turns it over: the oldest generation removed, each other renamed to the next.
[[nodiscard]] int removeNamedLogFile(const char* name);
[[nodiscard]] int renameNamedLogFile(const char* from, const char* to);
// Makes a new trace file, exclusively and without following a link at its name.
[[nodiscard]] int createTraceFile(const char* name);

}  // namespace vor::log_files
