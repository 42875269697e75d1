// The platform log's own files (platform/vor_*): a log or trace file a program names in
// its code (VorLogTarget's log file, a trace target), turned over by size, and the trace
// files it makes in its working folder. The product's privileged programs name none:
// the pages and tlld log to the event log and the console, so in them these are never
// reached; the platform's demo and tests name one.
#pragma once

#include <sys/stat.h>

namespace bypath {

// Opens the named log file to append, made 0640 when missing.
[[nodiscard]] int openNamedLogFile(const char* name);
// The size of that file, to turn it over (stat).
[[nodiscard]] int statNamedLogFile(const char* name, struct ::stat* st);
// Turns it over: the oldest generation removed, each other renamed to the next.
[[nodiscard]] int removeNamedLogFile(const char* name);
[[nodiscard]] int renameNamedLogFile(const char* from, const char* to);
// Makes a new trace file, exclusively and without following, in the working folder.
[[nodiscard]] int createTraceFile(const char* name);

}  // namespace bypath
