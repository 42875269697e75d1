// The service shell: start-up (`init_tll`), the start parameters, the listening
// socket and then the accept loop (`tllMain`), and the ways the process ends.
//
// The service runs in the foreground; SIGTERM (or SIGINT) is the stop request and
// ends the process with status 0. Every other end goes through `tllExit` with one of
// the exit codes below, after an event-log entry 29 naming it.
#pragma once

#include <string>
#include <vector>

namespace tlld {

// Process exit codes.
inline constexpr int kExitInitFailed = 100;     // initialisation failed
inline constexpr int kExitListen = 5;        // listen failed
inline constexpr int kExitNoMemory = 3;      // no memory for a connection
inline constexpr int kExitAccept = 6;        // accept failed
inline constexpr int kExitServerData = -7;   // tlldnt.cfg unreadable or incomplete
inline constexpr int kExitSocket = -2;       // listening socket not created or bound

// Writes event 29 with the code and ends the process with it.
[[noreturn]] void tllExit(int code);
// Event 55: a call `call` inside `function` failed with `code`.
void tllReportCallFailure(const char* call, const char* function, long code);
// Event 60: an exception inside `function`.
void tllReportException(const char* function, unsigned long code);

// Reads the registry values and fills the settings; ends the process on failure.
void init_tll();
// Start-up and the accept loop; `args[0]` is the service name.
[[noreturn]] void tllMain(const std::vector<std::string>& args);

// The program entry: runs tllMain on a thread of its own and waits for the stop request.
int tllServiceRun(int argc, char** argv);

// The three-letter language abbreviation of a Windows locale id ("ENU" for 0x409).
std::string languageAbbreviation(unsigned lcid);

}  // namespace tlld
