// First-failure reports: the event-log entry, the dump files and the signal handler.
//
// Everything the signal path touches is async-signal-safe: formatting into static
// buffers, openat/write/linkat/renameat/close relative to the folder held open, and
// strings and the event record prepared ahead of time.
#include "foundation/kvt_ffdc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/escapes/hex_text.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/door/tree_access.h"

namespace {

constexpr std::uint32_t kEventId = 100;
constexpr int kMaxSignal = 65;

// --- A small buffered writer that only uses write(2). ---
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() { flush(); }
  void bytes(const char* p, std::size_t n) {
    while (n > 0) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t k = n < sizeof buffer_ - used_ ? n : sizeof buffer_ - used_;
      std::memcpy(buffer_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
    }
  }
  void text(const char* s) { bytes(s, std::strlen(s)); }
  void ch(char c) { bytes(&c, 1); }
  // Upper-case hex with at least minDigits digits, as printf's "%.NX".
  void hex(std::uint32_t v, int minDigits) {
    char digits[8];
    int n = 0;
    do {
      digits[n++] = ntshim::hexDigit(v, ntshim::HexCase::kUpper);
      v >>= 4;
    } while (v != 0 && n < 8);
    for (int i = n; i < minDigits; ++i) ch('0');
    while (n > 0) ch(digits[--n]);
  }
  void dec(std::int32_t v) {
    char digits[12];
    int n = 0;
    std::int64_t w = v;
    const bool negative = w < 0;
    if (negative) w = -w;
    do {
      digits[n++] = static_cast<char>('0' + w % 10);
      w /= 10;
    } while (w != 0);
    if (negative) ch('-');
    while (n > 0) ch(digits[--n]);
  }
  void flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t r = ::write(fd_, buffer_ + done, used_ - done);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[4096];
  std::size_t used_ = 0;
};

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// The local time's offset from UTC, taken when the process could still ask for it.
long gUtcOffset = 0;
bool gUtcOffsetKnown = false;

// asctime's text ("Sun Dec 13 13:42:27 2026\n") without locale or time-zone calls. Before
// the offset was learnt the time is UTC's, and the text says so ("... 2026 UTC\n").
void formatAscTime(std::time_t t, char out[32]) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t s = static_cast<std::int64_t>(t) + gUtcOffset;
  std::int64_t days = s / 86400;
  std::int64_t rem = s % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const int hh = static_cast<int>(rem / 3600), mm = static_cast<int>(rem / 60 % 60),
            ss = static_cast<int>(rem % 60);
  auto two = [](char* p, int v, char pad) {
    p[0] = v >= 10 ? static_cast<char>('0' + v / 10) : pad;
    p[1] = static_cast<char>('0' + v % 10);
  };
  std::memcpy(out, kDays[weekday], 3);
  out[3] = ' ';
  std::memcpy(out + 4, kMonths[month - 1], 3);
  out[7] = ' ';
  two(out + 8, day, ' ');
  out[10] = ' ';
  two(out + 11, hh, '0');
  out[13] = ':';
  two(out + 14, mm, '0');
  out[16] = ':';
  two(out + 17, ss, '0');
  out[19] = ' ';
  std::int64_t y = year;
  for (int i = 23; i >= 20; --i) {
    out[i] = static_cast<char>('0' + y % 10);
    y /= 10;
  }
  if (gUtcOffsetKnown) {
    out[24] = '\n';
    out[25] = '\0';
  } else {
    std::memcpy(out + 24, " UTC\n", 6);
  }
}

void learnUtcOffset() {
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) gUtcOffset = local.tm_gmtoff;
  gUtcOffsetKnown = true;
}

// "<program name up to its last dot><ext>", the name of a dump file in the dump folder;
// false when the name is not a single name.
bool dumpName(const char* ext, char* out, std::size_t size) {
  std::size_t n = strnlen(cgiFileName, sizeof cgiFileName);
  for (std::size_t i = n; i > 0; --i) {
    if (cgiFileName[i - 1] == '.') {
      n = i - 1;
      break;
    }
  }
  if (n == 0 || std::memchr(cgiFileName, '/', n) != nullptr ||
      (n == 2 && cgiFileName[0] == '.' && cgiFileName[1] == '.'))
    return false;
  const std::size_t e = std::strlen(ext);
  if (n + e + 1 > size) return false;
  std::memcpy(out, cgiFileName, n);
  std::memcpy(out + n, ext, e + 1);
  return true;
}

// Replaces the dump file `name` of `folder` with what fill(fd) writes, through a
// pending file (ntshim/rewrite/pending_file.h): the content has a name of its own until it
// is complete, so two programs dumping at once each put a whole file in place, the
// later one last. A file made by root in the web account's folder is the folder's.
template <typename Fill>
void replaceDump(int folder, const char* name, Fill fill) {
  ntshim::PendingFile pending(folder, name);
  if (pending.create(0600, false) != 0) return;
  (void)tree_access::giveFolderOwner(folder, pending.fd());  // else root's own, 0600
  fill(pending.fd());
  // A dump that cannot be completed is dropped; the target keeps the one before.
  (void)pending.commit();
}

// The same with async-signal-safe calls alone, for the fatal-signal handler, which can
// neither allocate nor lock (ntshim::replaceFileInHandler).
template <typename Fill>
void replaceDumpInHandler(int folder, const char* name, Fill fill) {
  struct Context {
    int folder;
    Fill* fill;
  } context{folder, &fill};
  const auto write = [](int fd, void* c) {
    const Context& context = *static_cast<Context*>(c);
    (void)tree_access::giveFolderOwner(context.folder, fd);  // else root's own, 0600
    (*context.fill)(fd);
  };
  // A dump that cannot be completed is dropped; the dump before stays.
  (void)ntshim::replaceFileInHandler(folder, name, 0600, write, &context);
}

// The folder the dumps go to: the pages' event-log folder, beside their records (the
// web account's, which the web server does not serve), as the handler's prepared
// record holds it open; -1 when there is none.
int dumpFolder();

void writeTraceReport(int fd, const char* when) {
  const zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  FdWriter w(fd);
  auto byteRows = [&w](const std::uint8_t* p, int count) {
    for (int i = 0; i < count; ++i) {
      w.hex(p[i], 2);
      w.ch((i + 1) % 26 == 0 ? '\n' : ' ');
    }
  };
  auto idRows = [&w](const std::uint16_t* p, int count) {
    for (int i = 0; i < count; ++i) {
      w.hex(p[i], 4);
      w.ch((i + 1) % 16 == 0 ? '\n' : ' ');
    }
  };
  w.text("Dump occurred on ");
  w.text(when);
  w.text("\nkvtcglb1.dll version string: ");
  w.text(dllDisplayVersionString != nullptr ? dllDisplayVersionString : "");
  w.text("\n\nMax call depth: ");
  w.dec(a.maxCallDepth);
  w.text("\nNumber of trace calls: ");
  w.dec(a.traceCallCount);
  w.text("\nDetection ID: ");
  w.bytes(a.detectionId, kFFDCDetectionIdChars);
  w.text("\nFail data len: ");
  w.hex(static_cast<std::uint32_t>(a.failDataLen), 1);
  w.text("\nFail data:\n");
  byteRows(a.failData, std::clamp(a.failDataLen, 0, kFFDCFailDataSize));
  w.text("\n\nFail point: ");
  w.hex(a.failPoint, 8);
  w.text("\n\nCall stack position: ");
  w.hex(static_cast<std::uint32_t>(a.callStackPos), 1);
  w.text("\nCall stack:\n");
  idRows(a.callStack, std::clamp(a.callStackPos, 0, kFFDCCallStackSize));
  w.text("\n\nCall trace position: ");
  w.hex(static_cast<std::uint32_t>(a.callTracePos), 1);
  w.text("\nCall trace:\n");
  idRows(a.callTrace, std::clamp(a.callTracePos, 0, kFFDCCallTraceSize));
  w.text("\n\nTrace table, Last Entry: ");
  w.hex(static_cast<std::uint32_t>(a.lastEntry), 2);
  w.text("\n");
  for (int i = 0; i <= a.lastEntry && i < kFFDCTraceTableSize; ++i) {
    const zrbk_FFDCTraceEntry& e = a.traceTable[i];
    w.text("\nEntry ");
    w.hex(static_cast<std::uint32_t>(i), 4);
    w.text(", FunID: ");
    w.hex(e.funId, 4);
    w.text(", Trace Pt: ");
    w.hex(e.tracePt, 2);
    w.text(", Data len: ");
    w.hex(e.dataLen, 2);
    w.text("\nData:\n");
    const int len = e.dataLen > kFFDCTraceDataSize ? kFFDCTraceDataSize : e.dataLen;
    byteRows(e.data, len);
    if (e.dataLen != 0) w.ch('\n');
  }
}

// The two dump files, written from the handler (inHandler) or from zrbk_LogFFDC.
void writeDumpFiles(const char* when, bool inHandler) {
  const int folder = dumpFolder();
  if (folder < 0) return;
  char name[64];
  const auto area = [](int fd) {
    writeAll(fd, reinterpret_cast<const char*>(zrbk_pFFDCInfo), sizeof(zrbk_FFDCArea));
  };
  const auto report = [when](int fd) { writeTraceReport(fd, when); };
  if (dumpName(".dmp", name, sizeof name)) {
    if (inHandler) replaceDumpInHandler(folder, name, area);
    else replaceDump(folder, name, area);
  }
  if (dumpName(".trc", name, sizeof name)) {
    if (inHandler) replaceDumpInHandler(folder, name, report);
    else replaceDump(folder, name, report);
  }
}

// kvtHexBytes's digits of value into out, with a NUL after them. Async-signal-safe.
void hexBytesInto(std::uint32_t value, char (&out)[9]) {
  int bytes = 4;
  while (bytes > 1 && ((value >> (8 * (bytes - 1))) & 0xFF) == 0) --bytes;
  int k = 0;
  for (int b = bytes - 1; b >= 0; --b, k += 2)
    ntshim::hexByte(static_cast<unsigned char>(value >> (8 * b)), out + k, ntshim::HexCase::kUpper);
  out[k] = '\0';
}

// The three insertion strings of event 100, in static storage.
struct EventTexts {
  char program[21];
  char detection[17];
  char failPoint[9];
};

void eventTexts(EventTexts& t) {
  const std::size_t n = strnlen(cgiFileName, sizeof cgiFileName);
  std::memcpy(t.program, cgiFileName, n);
  t.program[n] = '\0';
  const std::size_t d = strnlen(zrbk_pFFDCInfo->detectionId, sizeof t.detection - 1);
  std::memcpy(t.detection, zrbk_pFFDCInfo->detectionId, d);
  t.detection[d] = '\0';
  hexBytesInto(zrbk_pFFDCInfo->failPoint, t.failPoint);
}

void reportFailureEvent(const EventTexts& t) {
  // The failure page goes out whatever the log says: an event log that cannot take the
  // record has no other place to report to.
  (void)ntshim::reportEvent("kvtcgi", ntshim::kEventError, 0, kEventId,
                      {t.program, t.detection, t.failPoint});
}

// The handler's record, made ready before any signal can need it.
ntshim::PreparedEvent gSignalEvent;

int dumpFolder() { return gSignalEvent.ready() ? gSignalEvent.folder() : -1; }

// --- The prepared signal pages ---
std::string gSignalPages[kMaxSignal];
bool gPagesPrepared = false;

// The failure point a page shows for a signal: "0x" and two hex digits.
std::string signalNumber(int sig) { return "0x" + kvtHexBytes(static_cast<std::uint32_t>(sig)); }

// The page for a signal whose failure point reads `number`.
std::string pageFor(const std::string& number) {
  KvtMessage message(KvtMessageId("KVT7502"));
  KvtPlatformString name(std::string(cgiFileName, strnlen(cgiFileName, sizeof cgiFileName)));
  KvtPlatformString type("UNEXPECTED ERROR");
  KvtPlatformString numberText(number.c_str());
  name.leftJustify(255, '\0');
  type.leftJustify(30, '\0');
  numberText.leftJustify(10, '\0');
  message.addParm(name, 255);
  message.addParm(type, 30);
  message.addParm(numberText, 10);
  KVTString first, second;
  if (message.getMsg(first, second) != 0) {
    first = KVTString("A Corvel Tessel Manager program exception occurred in program ") +
            KVTString(std::string(cgiFileName, strnlen(cgiFileName, sizeof cgiFileName)).c_str()) +
            ". See the event log (read it with kvtevents) or the system journal for more details.";
    second = KVTString();
  }
  processMessageText(first);
  processMessageText(second);
  const KvtMessageId& id = message.getMsgId();
  std::string page = "<b>";
  page.append(static_cast<const char*>(id), id.length());
  page += "</b><br>\n";
  page.append(static_cast<const char*>(first), first.length());
  page += "<p>\n";
  page.append(static_cast<const char*>(second), second.length());
  page += "<p><hr>\n";
  return page;
}

// The page when none was prepared: the message without its catalogue text.
constexpr const char kPlainPage[] =
    "<b>KVT7502</b><br>\nA Corvel Tessel Manager program exception occurred. See the "
    "event log (read it with kvtevents) or the system journal for more details.<p>\n<p><hr>\n";

volatile sig_atomic_t gInHandler = 0;

// A program run from a command line (kvtmigr, not started by a web server: no CGI
// GATEWAY_INTERFACE) says a fatal signal in words on standard error, never with the
// page a browser reads. Made ready with the pages, per signal.
bool gWordsNotPage = false;
std::string gSignalWords[kMaxSignal];

constexpr const char kPlainWords[] =
    "The program was stopped by a signal before it finished; what it had not done yet was not "
    "done. The event log holds the record of it (kvtevents kvtcgi).\n";

std::string wordsFor(int sig) {
  const std::string program(cgiFileName, strnlen(cgiFileName, sizeof cgiFileName));
  const char* what = ::sigdescr_np(sig);
  const char* abbrev = ::sigabbrev_np(sig);
  return program + ": stopped by signal " + std::to_string(sig) + " (" + (abbrev ? "SIG" + std::string(abbrev) : "?") +
         ", " + (what ? what : "unknown signal") +
         ") before it finished; what it had not done yet was not done. The event log holds the "
         "record of it (kvtevents kvtcgi).\n";
}

}  // namespace

std::string kvtHexBytes(std::uint32_t value) {
  char digits[9];
  hexBytesInto(value, digits);
  return digits;
}

void writeFFDCTrace(int fd) {
  char when[32];
  learnUtcOffset();
  formatAscTime(std::time(nullptr), when);
  writeTraceReport(fd, when);
}

void zrbk_LogFFDC(int, ...) {
  KVT_TRACE_FUNCTION(kFunIdLogFFDC);
  EventTexts texts;
  eventTexts(texts);
  reportFailureEvent(texts);
  if (gIsTraceOn != 0) {
    char when[32];
    learnUtcOffset();
    formatAscTime(std::time(nullptr), when);
    if (!gSignalEvent.ready()) zrbk_PrepareSignalEvent();
    writeDumpFiles(when, false);
  }
}

// A record that cannot be made ready is not written at a signal (append checks ready());
// the page is sent all the same.
void zrbk_PrepareSignalEvent() {
  gWordsNotPage = std::getenv("GATEWAY_INTERFACE") == nullptr;
  // The page's header too, with the browser's device cookie: the handler cannot make it.
  prepareSignalAnswer();
  (void)gSignalEvent.prepare("kvtcgi", ntshim::kEventError, 0, kEventId);  // not ready, it is left out (above)
}

void zrbk_PrepareDumpTime() { learnUtcOffset(); }

void zrbk_PrepareSignalPage() {
  if (!gSignalEvent.ready()) zrbk_PrepareSignalEvent();
  // The pages differ only in the signal's number ("0x" and two hex digits), an insert
  // the message takes over as it is. So the message is formatted once, with a stand-in
  // of the same length in the number's place, and each page is that text with its own
  // number where the stand-in shows. A formatted text holds "%%" only where an insert
  // put it (the catalogue's own "%%" comes out as "%"), so the stand-in shows once,
  // unless the text repeats the number or cuts it short: then every page is formatted
  // on its own.
  const std::string standIn = "0x%%";
  const std::string shared = pageFor(standIn);
  const std::size_t at = shared.find(standIn);
  const bool once = at != std::string::npos && shared.find(standIn, at + 1) == std::string::npos;
  for (int sig : kKvtFatalSignals) {
    if (sig <= 0 || sig >= kMaxSignal) continue;
    const std::string number = signalNumber(sig);
    if (once && number.size() == standIn.size()) {
      gSignalPages[sig] = shared;
      gSignalPages[sig].replace(at, standIn.size(), number);
    } else {
      gSignalPages[sig] = pageFor(number);
    }
  }
  gWordsNotPage = std::getenv("GATEWAY_INTERFACE") == nullptr;
  for (int sig : kKvtFatalSignals)
    if (sig > 0 && sig < kMaxSignal) gSignalWords[sig] = wordsFor(sig);
  gPagesPrepared = true;
}

void signalHandler(int sig) {
  if (gInHandler != 0) return;
  gInHandler = 1;
  KVT_TRACE_FUNCTION(kFunIdSignalHandler);
  zrbk_FFDCTrace(kFunIdSignalHandler, 1);
  if (gIsTraceOn != 0) {
    zrbk_FFDCFail("UNEXPECTED ERROR", 0x11020000u + static_cast<std::uint32_t>(sig));
    zrbk_FFDCFailBytes(&sig, 4);
  }

  // zrbk_LogFFDC's work, with everything that allocates moved to the end.
  EventTexts texts;
  {
    KVT_TRACE_FUNCTION(kFunIdLogFFDC);
    eventTexts(texts);
    if (gIsTraceOn != 0) {
      char when[32];
      formatAscTime(std::time(nullptr), when);
      writeDumpFiles(when, true);
    }
  }

  if (gWordsNotPage) {
    if (gPagesPrepared && sig > 0 && sig < kMaxSignal && !gSignalWords[sig].empty())
      writeAll(STDERR_FILENO, gSignalWords[sig].data(), gSignalWords[sig].size());
    else
      writeAll(STDERR_FILENO, kPlainWords, sizeof kPlainWords - 1);
  } else if (gPagesPrepared && sig > 0 && sig < kMaxSignal && !gSignalPages[sig].empty()) {
    writeSignalAnswer(gSignalPages[sig].data(), gSignalPages[sig].size());
  } else {
    writeSignalAnswer(kPlainPage, sizeof kPlainPage - 1);
  }

  const char* const inserts[] = {texts.program, texts.detection, texts.failPoint};
  (void)gSignalEvent.append(inserts, 3);  // the process ends next: nothing else to do
  ::_exit(1);
}
