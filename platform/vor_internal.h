// Internal state of vor_kvt: the process's control block, the log handle and the file
// targets. Not for callers of the library.
//
// The control block is created by vorSystemInitialize (or on first use) and is never
// released; a second vorSystemInitialize makes a fresh one, the old ones stay valid for
// whatever still holds them. Logs are never released either; every one is kept in a
// process-wide list, so they live until the process ends.
// The three locks are real mutexes: a taker blocks until the holder is done.
#pragma once

#include <atomic>
#include <deque>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ntshim/nls/catalogue.h"
#include "platform/vor_log.h"
#include "platform/vor_system.h"
#include "platform/vor_timer.h"

namespace vor {

struct Timer {
  int userValue = 0;
  long long remainingMs = 0;
  long long intervalMs = 0;
  int* event = nullptr;
  int id = 0;
  int repeat = 0;
  VorTimerCallback callback = nullptr;
};

struct SignalSlot {
  VorSignalHandler handler = nullptr;
  int argument = 0;
};

struct ControlBlock {
  char name[4] = {'V', 'O', 'R', '\0'};
  char version[5] = {'V', '1', '.', '1', '\0'};

  // Timers: all guarded by timerLock.
  std::mutex timerLock;
  std::list<Timer*> running;  // by remaining time
  std::list<Timer*> expired;  // oldest first
  std::set<int> idsInUse;     // running, expired or in a callback
  int nextId = 1;
  bool tickStarted = false;

  // Signal slots 1 to 5 (index 0 unused): replaced whole, read in signal context.
  std::atomic<const SignalSlot*> slots[6] = {};

  int codePages[6] = {-1, -1, -1, -1, -1, -1};

  std::mutex traceLock;
  VorTraceStack* traceStack = nullptr;

  std::mutex logLock;
  VorLog* lastLog = nullptr;
  int logExists = 0;
};

// The current control block; made (without signal hooks) when none exists yet.
ControlBlock& control();
// Makes a new current control block; null without memory.
ControlBlock* newControl();
// The current block or null; an atomic load, usable in signal context.
ControlBlock* currentControl();

struct FileTarget {
  std::string name;  // at most 512 characters
  bool active = false;
  int flags = 0;
};

}  // namespace vor

struct VorLog {
  FILE* stream1 = nullptr;
  FILE* stream2 = nullptr;
  std::string eventSource;  // at most 11 characters
  int reserved = 0;
  vor::FileTarget logFile;
  bool registered = false;
  vor::FileTarget traceFile;
  VorLevelEntry* levels = nullptr;
  int levelCount = 0;
  int lineFlags = 0;
  VorMessageEntry* table = nullptr;
  int tableCount = 0;
  // Catalogue texts are read one message at a time, the first time an entry is used:
  // most runs of a program show no message at all. The file is opened and its entry
  // table read once, at the first message, and kept for the others.
  std::string cataloguePath;                 // empty: every entry keeps its built-in text
  bool catalogueOpened = false;              // an attempt was made
  std::optional<ntshim::CatalogueFile> catalogue;  // nullopt: unreadable, texts built in
  std::vector<bool> textLooked;              // per entry: its catalogue text was looked for
  std::deque<std::string> catalogueTexts;    // the texts the table's entries point to
  std::mutex catalogueLock;
};

namespace vor {

constexpr std::size_t kMaxLine = 2999;
constexpr std::size_t kMaxFileName = 512;

// File targets (vor_file_target.cpp). A target named "stdout" or "stderr" writes to that
// stream. One named by a path stays off, as does a trace target's file or folder: the
// programs log to the event log and the console, and a file opened by the name given
// would be whatever the name leads to, links included.
void openFileTarget(FileTarget& t);
// Writes `bytes` to the target's standard stream.
void writeFileTarget(FileTarget& t, const std::string& bytes);
// Writes all bytes to fd with write(2), retrying after EINTR and partial writes.
bool writeAll(int fd, const char* p, std::size_t n);

// Text building (vor_text.cpp).
std::string timeStamp();  // "%02d/%02d %02d:%02d:%02d " of month, day, hour, minute, second
const VorLevelEntry* findLevel(const VorLog* log, int level);
// Entry `index` (in range) of the log's table, its text made the catalogue's first.
const VorMessageEntry& messageEntry(VorLog* log, int index);
// Inserts made by a printf-style insert format; "%%" of the expansion (literal percent
// signs of the format only) separates them; at most nine.
std::vector<std::string> expandInsertFormat(const char* format, va_list* args, int savedErrno);
// Replaces the first "%y"/"%m" (or its positional form) by " <number> ".
bool replaceErrorToken(std::string& text, char token, int number);
// Line-end step and the one cut to `room` bytes.
void applyLineEnd(std::string& text, unsigned flags);
void cutToRoom(std::string& text, std::size_t room, bool lineEndAdded);
std::string traceIndent();

// Event source "registration" and the entry itself, with what became of it. The
// entry's type follows from the level's event-type index: 0-3 error, 4 warning, 5-8
// information.
bool registerEventSource(const std::string& source);
VorLogDelivery reportLogEvent(const VorLog* log, int eventTypeIndex, int category,
                              unsigned eventId, const std::vector<std::string>& inserts,
                              const VorTraceData* traceData);

// The bytes of a trace's data, as an event-log entry carries them (vor_trace.cpp).
std::string traceDataBytes(const VorTraceData* traceData);

}  // namespace vor
