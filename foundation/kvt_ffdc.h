// First-failure reports: when something goes badly wrong (a fatal signal, a failed
// code-page conversion, a failed language mapping) the event log of the source
// "kvtcgi" gets an entry with event id 100 (program name, detection id, fail point)
// and, with tracing on, the trace area is dumped into the pages' event-log folder
// (the source's "EventLogDir": var/log/kvtcgi, the web account's, which the web server
// does not serve), beside their records: <program name up to its last dot> ".dmp" (the
// raw 9400 bytes) and ".trc" (a readable report). Dump files are created with mode
// 0600 (they hold request data) and the folder's owner, under a pending name of their
// own until complete, then renamed over the dump before (ntshim/rewrite/pending_file.h),
// so two programs failing at once each leave a whole dump.
//
// signalHandler may run at any point of the program, so it builds nothing: the
// KVT7502 page (header, message id, first and second level) is prepared by
// zrbk_PrepareSignalPage, which the start-up calls once the log and cgiFileName are
// set (a plain built-in page stands in when it has not run). Its event-log record is
// made ready by zrbk_PrepareSignalEvent, which the start-up calls before it installs
// the handler. The handler writes the dump files and the page with write(2), appends
// the prepared record with one write (async-signal-safe; without preparation there is
// no record), and ends the process with _exit(1). A second signal during the report
// returns at once.
//
// The answer after a fatal signal carries its HTTP header exactly once, and the device
// cookie with it (foundation/kvt_http_answer.h, the one writer of a page's answer).
#ifndef KVT_FOUNDATION_KVT_FFDC_H_
#define KVT_FOUNDATION_KVT_FFDC_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/kvt_http_answer.h"

// Reports the recorded failure (event log; dump files with tracing on). Callers pass
// 0; the arguments are not used.
void zrbk_LogFFDC(int, ...);

// The fatal-signal handler of every program; does not return.
void signalHandler(int signal);

// Prepares the KVT7502 pages of the handled signals from the message catalogue, and
// the dump file names, for signalHandler. Call after vorLogInitialize; calling it
// again (after cgiFileName changed) prepares anew.
void zrbk_PrepareSignalPage();

// Learns the local time's offset from UTC, which the handler's dump files show and which
// the handler cannot ask for (the C library's time-zone code is not async-signal-safe).
// Reading the time zone costs every request a file and its parse, so it is learnt only
// once tracing is known to stay on (the dump files are written only then); a dump made
// before shows UTC and says so.
void zrbk_PrepareDumpTime();

// Makes the fatal-signal handler's event record ready (ntshim::PreparedEvent): the
// event-log path from the registry, the record's fixed fields. Safe to call again.
void zrbk_PrepareSignalEvent();

// The signals signalHandler is installed for: abort, quit (the break key), floating
// point, illegal instruction, interrupt, segment violation, termination and hang-up (the
// terminal a command runs in closed), each of which ends a program with its words.
inline constexpr int kKvtFatalSignals[] = {SIGABRT, SIGQUIT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGHUP};

// Writes the readable report of the trace area (the ".trc" text) to fd.
void writeFFDCTrace(int fd);

// "35200000" for 0x35200000, "0B" for 11, "00" for 0: upper-case hex, two digits per
// byte, leading zero bytes omitted.
std::string kvtHexBytes(std::uint32_t value);

#endif  // KVT_FOUNDATION_KVT_FFDC_H_
