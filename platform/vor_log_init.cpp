// vorLogInitialize and vorLogControl: the log handle, its files, its event source and
// the catalogue texts of its message table.
#include <cstring>
#include <new>

#include "ntshim/nls/catalogue.h"
#include "platform/vor_internal.h"

namespace {

// A null pointer gives an empty string. strnlen stops at max, so a longer text is shortened to its
// first max characters: an event source of 14 characters keeps 11.
std::string cut(const char* s, std::size_t max) {
  if (!s) return "";
  return std::string(s, strnlen(s, max));
}

// Logs live until the process ends; keep each one reachable.
void keep(VorLog* log) {
  // The vector is reached through a pointer and never freed, so no destructor at exit drops the
  // handles while other threads may still log.
  static std::mutex m;
  static std::vector<VorLog*>* all = new std::vector<VorLog*>();
  std::lock_guard<std::mutex> lock(m);
  all->push_back(log);
}


// Reads log->logFile.active for the into-log-file mode, so the log file must have been opened
// before this runs.
void setupTrace(VorLog* log, const VorTraceTarget* tt) {
  vor::FileTarget& tf = log->traceFile;
  tf.flags = tt->flags;
  tf.active = true;
  int mode = tt->flags & 3;
  // Modes with the low bit clear, 0 and 2, carry a path.
  if (!(mode & 1)) tf.name = cut(tt->path, vor::kMaxFileName);
  switch (mode) {
    case VOR_TRACE_DIRECTORY:
      // Path "logs" with prefix "ab" becomes "logs/ab". An empty path gets no slash, so the prefix
      // alone is the name.
      if (!tf.name.empty() && tf.name.back() != '\\' && tf.name.back() != '/') tf.name += '/';
      // Turning the trace off here also tells vorLogInfo not to expect a name buffer among its
      // arguments.
      if (tt->namePrefix[0] == '\0') tf.active = false;
      else tf.name += std::string(tt->namePrefix, strnlen(tt->namePrefix, 3));
      break;
    case VOR_TRACE_INTO_LOGFILE:
      tf.active = log->logFile.active;
      break;
    default:  // VOR_TRACE_OWN_FILE too: no trace file of its own is made
      tf.active = false;
  }
}

}  // namespace

namespace vor {

// The caller must have checked index. Once an entry is marked as looked up its text is not
// replaced again here, so callers read the returned entry without the lock.
const VorMessageEntry& messageEntry(VorLog* log, int index) {
  VorMessageEntry& e = log->table[index];
  std::lock_guard<std::mutex> lock(log->catalogueLock);
  const auto i = static_cast<std::size_t>(index);
  if (log->cataloguePath.empty() || i >= log->textLooked.size() || log->textLooked[i]) return e;
  // Marked before the lookup, so a failed one is not repeated on later uses; catalogueOpened does
  // the same for the file.
  log->textLooked[i] = true;
  if (e.flags & VOR_KEEP_BUILTIN_TEXT) return e;
  if (!log->catalogueOpened) {
    log->catalogueOpened = true;
    log->catalogue = ntshim::CatalogueFile::open(log->cataloguePath);
  }
  // A catalogue that cannot be read, or lacks the number, leaves the built-in text.
  if (!log->catalogue) return e;
  if (auto text = log->catalogue->read(static_cast<std::uint32_t>(e.messageNumber))) {
    // e.text points into the stored string, so the container must keep its elements in place as it
    // grows: a short string's characters lie inside the object and would move with it.
    log->catalogueTexts.push_back(std::move(*text));
    e.text = log->catalogueTexts.back().c_str();
  }
  return e;
}

}  // namespace vor

extern "C" {

int vorLogInitialize(VorLog** logOut, VorMessageEntry* table, int tableCount,
                     VorLogTarget* logTarget, VorTraceTarget* traceTarget, VorLevelEntry* levels,
                     int levelCount) {
  VorLog* log = new (std::nothrow) VorLog();
  if (!log) {
    if (logOut) *logOut = nullptr;
    return VOR_NO_MEMORY;
  }
  try {
    log->stream1 = stdout;
    log->stream2 = stderr;
    log->table = table;
    // A count of 0 makes the index check in vorLogInfo refuse every index, so a null table is not
    // read there.
    log->tableCount = table && tableCount > 0 ? tableCount : 0;
    if (logTarget) {
      log->eventSource = cut(logTarget->eventSource, 11);
      log->reserved = logTarget->reserved;
      log->logFile.flags = logTarget->logFileFlags;
      log->lineFlags = logTarget->lineFlags;
      log->logFile.name = cut(logTarget->logFile, vor::kMaxFileName);
      vor::openFileTarget(log->logFile);
      log->registered = vor::registerEventSource(log->eventSource);
    }
    if (traceTarget) setupTrace(log, traceTarget);
    if (levels && levelCount > 0) {
      for (int i = 0; i < levelCount; ++i) {
        // Checked before the table is adopted: one row with 9 discards the whole log and leaves a
        // null handle.
        if (levels[i].eventTypeIndex > 8) {
          delete log;
          if (logOut) *logOut = nullptr;
          return VOR_BAD_EVENT_TYPE;
        }
      }
      log->levels = levels;
      log->levelCount = levelCount;
    }
    if (logTarget && logTarget->messageFile) {
      log->cataloguePath = logTarget->messageFile;
      log->textLooked.assign(static_cast<std::size_t>(log->tableCount), false);
    }
    vor::ControlBlock& cb = vor::control();
    cb.lastLog = log;
    cb.logExists = 1;
  } catch (const std::bad_alloc&) {
    delete log;
    if (logOut) *logOut = nullptr;
    return VOR_NO_MEMORY;
  }
  keep(log);
  if (logOut) *logOut = log;
  return VOR_OK;
}

// The command decides which argument types are read, so callers must pass exactly those. The lock
// is the one emitMessage writes under, so stream 1 or 2 does not change during a line. A null
// stream switches that output off.
int vorLogControl(VorLog* log, int command, ...) {
  if (!log) return VOR_OK;
  va_list args;
  va_start(args, command);
  std::lock_guard<std::mutex> lock(vor::control().logLock);
  switch (command) {
    case 1: log->stream1 = va_arg(args, FILE*); break;
    case 2: log->stream2 = va_arg(args, FILE*); break;
    case 3: {
      const VorLogTarget* t = va_arg(args, const VorLogTarget*);
      if (!t) break;
      // Just the log file's flags and name are taken from the new target; its event source, line
      // flags and catalogue path are ignored.
      log->logFile.flags = t->logFileFlags;
      log->logFile.name = cut(t->logFile, vor::kMaxFileName);
      vor::openFileTarget(log->logFile);
      break;
    }
    case 4: {
      int level = va_arg(args, int);
      int value = va_arg(args, int);
      for (int i = 0; log->levels && i < log->levelCount; ++i) {
        if (log->levels[i].level == level) {
          log->levels[i].enabled = value;
          break;
        }
      }
      break;
    }
    case 5:
      log->registered = vor::registerEventSource(log->eventSource);
      break;
    default: break;
  }
  va_end(args);
  return VOR_OK;
}

}  // extern "C"
