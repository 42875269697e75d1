// The one writer of a page program's answer to standard output (kvt_http_answer.h).
#include "foundation/kvt_http_answer.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_ffdc.h"

namespace {

int gHeaderError = 0;     // what the send of the header returned
std::string gHeldHeader;  // the page's header until its body is written

// The signal page's header, made ready by prepareSignalAnswer: the handler reads it only
// while it is marked ready, so a signal while it is made finds the plain header.
std::string gSignalHeader;
volatile sig_atomic_t gSignalHeaderReady = 0;

// write(2) until all is written or it fails; what went out stays out.
int writeAllOut(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string setCookieHeaderLine(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  for (const char* c = value; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) >= 0x7f) return {};
  return std::string("Set-Cookie: ") + value + "\n";
}

std::string withDeviceCookie(const std::string& header) {
  // The cookie's line goes in front of the page's header lines (a CGI header's lines
  // may come in any order).
  return setCookieHeaderLine(std::getenv("KVT_SET_COOKIE")) + header;
}

int sendHttpHeader(const char* bytes, std::size_t length) {
  if (htmlHeaderSent != 0) return gHeaderError;
  const std::string header = withDeviceCookie(std::string(bytes, length));
  std::fflush(stdout);
  sigset_t fatal, previous;
  sigemptyset(&fatal);
  for (int sig : kKvtFatalSignals) sigaddset(&fatal, sig);
  sigprocmask(SIG_BLOCK, &fatal, &previous);
  const int rc = writeAllOut(header.data(), header.size());
  // Set even when the write failed: the web server has whatever part went out, and a
  // second header would only follow it.
  htmlHeaderSent = 1;
  gHeaderError = rc;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

void holdHttpHeader(const char* bytes, std::size_t length) {
  if (htmlHeaderSent == 0) gHeldHeader.assign(bytes, length);
}

int sendHeldHttpHeader(const char* statusLine) {
  if (htmlHeaderSent != 0) return gHeaderError;
  if (gHeldHeader.empty()) return 0;
  std::string header = statusLine != nullptr ? statusLine : "";
  header += gHeldHeader;
  gHeldHeader.clear();
  return sendHttpHeader(header.data(), header.size());
}

int writeAnswer(const char* bytes, std::size_t length) {
  if (const int rc = sendHeldHttpHeader(); rc != 0) return rc;
  if (length > 0) std::fwrite(bytes, 1, length, stdout);
  return 0;
}

void flushAnswer() { std::fflush(stdout); }

void bufferAnswer(char* buffer, std::size_t size) { std::setvbuf(stdout, buffer, _IOFBF, size); }

void prepareSignalAnswer() {
  gSignalHeaderReady = 0;
  gSignalHeader = withDeviceCookie(kHtmlPageHeader);
  gSignalHeaderReady = 1;
}

void writeSignalAnswer(const char* page, std::size_t length) {
  if (htmlHeaderSent == 0) {
    if (gSignalHeaderReady != 0)
      (void)writeAllOut(gSignalHeader.data(), gSignalHeader.size());  // the process ends next: nothing to do
    else
      (void)writeAllOut(kHtmlPageHeader, sizeof kHtmlPageHeader - 1);  // as above
  }
  (void)writeAllOut(page, length);  // as above
}
