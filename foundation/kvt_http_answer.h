// The one writer of a page program's answer to standard output: its HTTP header, its
// body, and the page a fatal signal leaves. Nothing else in a page program writes to
// standard output (tests/lint/answer-writers holds every other object of the programs
// to that, by the functions it takes), so every answer's header goes out through
// sendHttpHeader, and with it the device cookie the sign-on service gave the browser.
//
// The answer after a fatal signal carries its HTTP header exactly once: the page's
// header goes out through sendHttpHeader, straight to standard output with the fatal
// signals held off, so the handler sees either no header and writes the one prepared
// for it (writeSignalAnswer), or a header already on its way to the web server. (A
// page's body may still sit in stdio's buffer, which the handler cannot flush safely
// and so drops.)
#ifndef KVT_FOUNDATION_KVT_HTTP_ANSWER_H_
#define KVT_FOUNDATION_KVT_HTTP_ANSWER_H_

#include <cstddef>
#include <string>

// The header of every HTML page the programs answer with (a status line may go before).
inline constexpr char kHtmlPageHeader[] = "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n";

// Sends the HTTP header: first whatever stdio holds for standard output, then the
// header's bytes with one write(2) loop and htmlHeaderSent set, the fatal signals
// blocked meanwhile. Returns 0 or errno. Once htmlHeaderSent is set it sends nothing
// and returns what the send that set it returned, so whatever would write the body
// after a header that did not go out learns it.
// A browser the web sign-on service (kvtwebauth) signed on without its device cookie
// is given one with the page's answer, whatever the request's method: the service
// hands the Set-Cookie header's value to the program as the authorizer variable
// KVT_SET_COOKIE (a client's own headers reach the program as HTTP_*, never by that
// name), and sendHttpHeader puts the header in front of the page's own
// (withDeviceCookie).
[[nodiscard]] int sendHttpHeader(const char* bytes, std::size_t length);
// The "Set-Cookie: ...\n" line for KVT_SET_COOKIE's `value`: "" for none, an empty
// one, or one with anything but visible ASCII and blanks (it could not be one header
// line).
[[nodiscard]] std::string setCookieHeaderLine(const char* value);
// `header` with the device cookie's line (KVT_SET_COOKIE's) in front: what every header
// of the program goes out as.
[[nodiscard]] std::string withDeviceCookie(const std::string& header);

// A page's header is held until the page knows how its answer ends: a page that ends
// on a refusal answers with the HTTP status that fits it (400, 403) and the same
// header. holdHttpHeader keeps the header's bytes (a later call replaces them);
// sendHeldHttpHeader sends them through sendHttpHeader, after statusLine ("Status:
// 403 Forbidden\n") when one is given. Whatever writes a page's body calls it first,
// so no body byte goes before the header. Nothing is sent while none is held, nor
// once a header went out. Returns 0 or errno, as sendHttpHeader (a failure stays).
void holdHttpHeader(const char* bytes, std::size_t length);
[[nodiscard]] int sendHeldHttpHeader(const char* statusLine = nullptr);

// Writes `length` bytes of the answer's body (NUL bytes included) into stdio's buffer
// for standard output, the held header first (sendHeldHttpHeader). Returns 0, or the
// header's failure, in which case nothing is written: bytes after a header that did not
// go out would only read as more of it. A program run from a command line holds no
// header: its words go out as they are.
[[nodiscard]] int writeAnswer(const char* bytes, std::size_t length);
// Sends what stdio holds of the answer on to the web server.
void flushAnswer();
// Gives the answer's stdio stream `buffer` of `size` bytes, fully buffered: a page goes
// to the web server in one write rather than in pieces.
void bufferAnswer(char* buffer, std::size_t size);

// Makes the header of the page a fatal signal leaves ready (kHtmlPageHeader with the
// device cookie's line, withDeviceCookie), for writeSignalAnswer, which cannot build
// it. The start-up calls it before it installs the handler (zrbk_PrepareSignalEvent);
// calling it again prepares anew.
void prepareSignalAnswer();
// From the fatal-signal handler (async-signal-safe: write(2) of prepared bytes): the
// prepared header when no header went out (kHtmlPageHeader alone before any was
// prepared), then `page`.
void writeSignalAnswer(const char* page, std::size_t length);

#endif  // KVT_FOUNDATION_KVT_HTTP_ANSWER_H_
