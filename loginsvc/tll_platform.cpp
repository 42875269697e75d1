#include "loginsvc/tll_platform.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "loginsvc/tll_console.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_refusals.h"
#include "ntshim/eventlog/eventlog.h"

#include "platform/vor_kvt.h"

namespace tlld {
namespace {

std::mutex gObserverMutex;
std::function<void(int)> gObserver;
bool gEventSourceOpen = false;
// Messages reach the event log only once the service has opened its log; before (and
// in unit tests) they go to the console alone.
bool gLogOpen = false;

// Expands the insert format with the caller's arguments and splits the result at
// "%%" into at most nine inserts, then puts them in place of "%1".."%9" of the
// message's first-level text. The text itself is never used as a format.
std::vector<std::string> expandInserts(const TllMessageDef& def, va_list args) {
  std::vector<std::string> inserts;
  if (def.insertFormat[0] != '\0') {
    char expanded[3000];
    std::vsnprintf(expanded, sizeof expanded, def.insertFormat, args);
    std::string all(expanded);
    std::size_t start = 0;
    while (inserts.size() < 8) {
      const std::size_t sep = all.find("%%", start);
      if (sep == std::string::npos) break;
      inserts.push_back(all.substr(start, sep - start));
      start = sep + 2;
    }
    inserts.push_back(all.substr(start));
  }
  return inserts;
}

// The first-level text of the built-in text with the inserts in place.
std::string formatMessage(const TllMessageDef& def, const std::vector<std::string>& inserts) {
  std::string text(def.builtinText);
  const std::size_t idAt = text.find(def.id);
  if (idAt != std::string::npos) text.erase(0, idAt);
  const std::size_t end = text.find(" \n\n");
  text = text.substr(0, end == std::string::npos ? text.find('\n') : end);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < inserts.size()) out += inserts[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

namespace {

// The platform log keeps the addresses of these tables for the life of the process and
// writes the catalogue's texts into the message table, so they live here, writable.
VorLog* gLog = nullptr;
std::vector<VorMessageEntry> gTable;
std::string gMessageFile;
VorLogTarget gTarget{};
VorLevelEntry gLevels[2] = {
    {kLevelError, 3, nullptr, kToEventLog | kToConsole, 1},
    {kLevelInfo, 6, nullptr, kToEventLog, 1},
};

}  // namespace

int tllSystemInitialize() { return vorSystemInitialize(); }

int tllLogOpen(const std::string& messageFile) {
  gTable.clear();
  for (int i = 0; i < kTllMessageCount; ++i) {
    const TllMessageDef& d = tllMessageDefs()[i];
    // The texts name their id themselves ("TLL7138: ..."), those of the event message
    // file as the built-in ones: the log puts none in front.
    gTable.push_back({d.destinations, d.level, d.number, 0, d.insertFormat, nullptr, d.builtinText});
  }
  gMessageFile = messageFile;
  // The console is a Linux file, pipe or journal: its lines, and the catalogue texts'
  // paragraphs, end in LF.
  gTarget = VorLogTarget{gMessageFile.empty() ? nullptr : gMessageFile.c_str(), 0, 1, "tlld", 0,
                         0, nullptr, VOR_LINE_LF};
  const int rc = vorLogInitialize(&gLog, gTable.data(), kTllMessageCount, &gTarget, nullptr,
                                  gLevels, 2);
  gLogOpen = rc == 0 && gLog != nullptr;
  return rc;
}

std::string tllEscapeInsert(const char* text) {
  return text == nullptr ? std::string() : ntshim::escapeLogText(text);
}

void tllLogv(int number, ...) {
  // A refusal counted instead of logged still tells the summary the account it named.
  const char* account = nullptr;
  if (refusalNamesAccount(number)) {
    va_list peek;
    va_start(peek, number);
    account = va_arg(peek, const char*);
    va_end(peek);
  }
  if (!tllRefusalAdmitted(number, account)) return;
  {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    if (gObserver) gObserver(number);
  }
  if (number < 0 || number >= kTllMessageCount) return;
  // The console is looked at before the line goes out: a line written after the file
  // was turned over or renamed from outside goes to the file at its name.
  tllCheckConsole();
  va_list args;
  va_start(args, number);
  if (gLog != nullptr) {
    vorLogInfova(gLog, number, nullptr, args);
    va_end(args);
    return;
  }
  const TllMessageDef& def = tllMessageDefs()[number];
  const std::vector<std::string> inserts = expandInserts(def, args);
  va_end(args);
  // A message the event log cannot take goes to the console instead of nowhere.
  bool logged = false;
  if ((def.destinations & kToEventLog) && gLogOpen)
    logged = ntshim::reportEvent("tlld",
                                 def.level == kLevelError ? ntshim::kEventError
                                                          : ntshim::kEventInformation,
                                 0, static_cast<std::uint32_t>(def.number), inserts) == 0;
  if ((def.destinations & kToConsole) || !gLogOpen ||
      ((def.destinations & kToEventLog) && !logged)) {
    std::fprintf(stderr, "tlld: %s\n", formatMessage(def, inserts).c_str());
  }
}

void tllSetLogObserver(std::function<void(int)> observer) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  gObserver = std::move(observer);
}

int tllSocket(int family, int type, int protocol) {
  return vorSystemSocket(family, type | SOCK_CLOEXEC, protocol);
}

long tllSocketWritev(int socket, const IoPiece* pieces, int count) {
  std::vector<VorSocketBuffer> buffers;
  for (int i = 0; i < count; ++i)
    buffers.push_back({static_cast<int>(pieces[i].length), pieces[i].data});
  return vorSystemSocketWritev(socket, buffers.data(), count);
}

void tllOpenEventSource() { gEventSourceOpen = ntshim::isValidEventSource("tlld"); }

bool tllEventSourceOpen() { return gEventSourceOpen; }

void tllEventLogError(int eventId, const std::vector<std::string>& strings) {
  // Escaped as every insert of tlld's lines is (tllEscapeInsert), whoever named them.
  std::vector<std::string> inserts;
  for (const std::string& s : strings) inserts.push_back(tllEscapeInsert(s.c_str()));
  if (ntshim::reportEvent("tlld", ntshim::kEventError, 0, static_cast<std::uint32_t>(eventId),
                          inserts) != 0)
    std::fprintf(stderr, "tlld: event %d could not be written to the event log\n", eventId);
}

}  // namespace tlld
