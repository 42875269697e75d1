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
// The answer after a fatal signal carries its HTTP header exactly once: the page's
// header goes out through sendHttpHeader, straight to standard output with the fatal
// signals held off, so the handler sees either no header and writes its own, or a
// header already on its way to the web server. (A page's body may still sit in
// stdio's buffer, which the handler cannot flush safely and so drops.)
#ifndef KVT_FOUNDATION_KVT_FFDC_H_
#define KVT_FOUNDATION_KVT_FFDC_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Sends the HTTP header: first whatever stdio holds for standard output, then the
// header's bytes with one write(2) loop and htmlHeaderSent set, the fatal signals
// blocked meanwhile. Returns 0 or errno. Once htmlHeaderSent is set it sends nothing
// and returns what the send that set it returned, so whatever would write the body
// after a header that did not go out learns it.
// A browser the web sign-on service (kvtwebauth) signed on without its device cookie
// is given one with the page's answer, whatever the request's method: the service
// hands the Set-Cookie header's value to the program as the authorizer variable
// KVT_SET_COOKIE (a client's own headers reach the program as HTTP_*, never by that
// name), and sendHttpHeader puts the header in front of the page's own.
[[nodiscard]] int sendHttpHeader(const char* bytes, std::size_t length);
// The "Set-Cookie: ...\n" line for KVT_SET_COOKIE's `value`: "" for none, an empty
// one, or one with anything but visible ASCII and blanks (it could not be one header
// line).
[[nodiscard]] std::string setCookieHeaderLine(const char* value);

// A page's header is held until the page knows how its answer ends: a page that ends
// on a refusal answers with the HTTP status that fits it (400, 403) and the same
// header. holdHttpHeader keeps the header's bytes (a later call replaces them);
// sendHeldHttpHeader sends them through sendHttpHeader, after statusLine ("Status:
// 403 Forbidden\n") when one is given. Whatever writes a page's body calls it first,
// so no body byte goes before the header. Nothing is sent while none is held, nor
// once a header went out. Returns 0 or errno, as sendHttpHeader (a failure stays).
void holdHttpHeader(const char* bytes, std::size_t length);
[[nodiscard]] int sendHeldHttpHeader(const char* statusLine = nullptr);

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
