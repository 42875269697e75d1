// The entry module of the CGI programs: the start-up and shut-down that every CGI
// program (and the migration library) runs around its page.
//
// startProgram prepares the process: fatal-signal handler, the exported state of
// kvtcglb1 (cleared flags, cgiFileName), LOCPATH, the ".brk" debugging hook, the
// version answer, the working directory (the parent of the registry's "Location"),
// the groupware web-server check, the platform library and the message log whose
// handle lands in pMessageTable. cleanup deletes the list elements still alive.
//
// Nothing here is owned by the caller: the tables handed to vorLogInitialize are
// the module's static data and live as long as the process. Single-threaded.
#pragma once

#include <string>

#include "foundation/kvt_string.h"

// Results of startProgram.
inline constexpr int kProgramReady = 0;         // go on with the page
inline constexpr int kProgramVersionShown = 1;  // the version answer was written
inline constexpr int kProgramNoPlatform = 2;    // vorSystemInitialize failed
inline constexpr int kProgramNoLog = 3;         // vorLogInitialize failed

// The program id ("ZRBKMAIN" ...) is not read; argc and argv are main's.
int startProgram(const KVTString& programId, int argc, char** argv);
// Deletes every list element still registered. Neither argument is read.
void cleanup(const KVTString& programId, int& startResult);
// Ends the answer once the page is complete: what is buffered goes out, and standard
// output becomes the null device. The web server sees the end of the answer at once
// and finishes the response while the process still runs its destructors, its
// clean-up and its exit; the SIGTERM with which a server stops a program that outlives
// its answer is ignored from then on. Anything written afterwards is dropped.
void endAnswer();

// The module's build text: "7710-K42, NT KVT R3.11, Compiled on: " + date and time.
extern const char* exeDisplayVersionString;

namespace cgi_entry_detail {
// cgiFileName's value for argv[0]: the text after the last "/" or "\", at most 19
// characters, with ".exe" appended when it does not end so (ignoring case) and
// still fits.
std::string programFileName(const char* argv0);
// True when SERVER_SOFTWARE's first 49 characters, lower-cased, hold "kestrin".
bool isGroupwareServer(const char* serverSoftware);
// True when a debugger is attached to this process (TracerPid in /proc/self/status).
bool debuggerAttached();
}  // namespace cgi_entry_detail
