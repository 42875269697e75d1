// vorLogInfo, vorLogDebugInfo and the text they share with vorNLSGetMessage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ntshim/nls/catalogue.h"
#include "platform/vor_message.h"

namespace vor {
namespace {

constexpr std::size_t kNoLimit = 1u << 20;  // intermediate bound; the line is cut once later

// Formats twice: once on a copy to measure, because a va_list that vsnprintf has used cannot be
// read again, then on args itself. "n=%d" with 5 measures 3, gets a 4-byte buffer for the closing
// zero and is resized to 3. An empty result or a format error gives "".
std::string vformat(const std::string& format, va_list* args) {
  va_list ap;
  va_copy(ap, *args);
  int n = std::vsnprintf(nullptr, 0, format.c_str(), ap);
  va_end(ap);
  if (n <= 0) return "";
  std::size_t size = static_cast<std::size_t>(n) < kNoLimit ? static_cast<std::size_t>(n) : kNoLimit;
  std::string out(size + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format.c_str(), *args);
  out.resize(size);
  return out;
}

// Compacts in place; the write position never passes the read position. A carriage return goes
// only when a line feed follows directly, so "a\r\r\n" becomes "a\r\n".
void lfLineEnds(std::string& text) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n') continue;
    text[to++] = text[from];
  }
  text.resize(to);
}

// The stream lock keeps other stdio users out between the flush and the write. Flushing first puts
// text the program has already buffered ahead of this line, which goes straight to the descriptor.
void writeStream(FILE* f, const std::string& line) {
  if (!f) return;
  ::flockfile(f);
  std::fflush(f);
  int fd = ::fileno(f);
  // Memory streams, for example, have no descriptor and take the line through stdio instead.
  if (fd >= 0) {
    writeAll(fd, line.data(), line.size());
  } else {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
  ::funlockfile(f);
}

}  // namespace

// With an entry the text is a catalogue-style template; without one, debugText is a printf format.
// The inserts are also returned separately, because the event log stores them apart from the
// finished text.
MessageText buildMessageText(const VorMessageEntry* entry, const char* debugText, unsigned flags,
                             va_list* args, int savedErrno) {
  MessageText m;
  std::string text;
  if (entry) {
    if (entry->idText) {
      text = entry->idText;
      text += ' ';
    }
    if (entry->text) text += entry->text;
  } else if (debugText) {
    text = debugText;
  }
  // Error tokens go first, while the text is still a template. Left in a debug format, "%m" would
  // be expanded by the C library from the errno of that moment instead of savedErrno.
  replaceErrorToken(text, 'y', savedErrno);
  replaceErrorToken(text, 'm', savedErrno);
  // A second "%m" is replaced too, here, before the inserts go in, so an insert that
  // holds "%m" reaches the line unchanged.
  replaceErrorToken(text, 'm', savedErrno);
  // An empty insert format counts as none: no arguments are read and "%1" stays in the text.
  if (entry && entry->insertFormat && entry->insertFormat[0]) {
    m.inserts = expandInsertFormat(entry->insertFormat, args, savedErrno);
    m.hasInserts = true;
    text = ntshim::formatMessageInserts(text, m.inserts, kNoLimit);
  } else if (entry) {
    // Catalogue texts are never printf formats.
    text = ntshim::formatMessageInserts(text, {}, kNoLimit);
  } else {
    text = vformat(text, args);
  }
  // The indent is added after formatting, so a percent sign in a module name is not taken for a
  // conversion.
  m.body = ((flags & VOR_INDENT) ? traceIndent() : std::string()) + text;
  applyLineEnd(m.body, flags);
  // Remembered so that later cuts can keep the line end that applyLineEnd added.
  m.lineEndAdded = !(flags & VOR_KEEP_LINE_END);
  return m;
}

// Builds one line and sends it to the destinations named in flags. The event log and the console
// are served before logLock is taken; the two streams and the log file are written under it, so
// their lines come in the same order.
VorLogDelivery emitMessage(VorLog* log, const VorLevelEntry& level, unsigned flags,
                           const MessageText& m, int category, unsigned eventId,
                           const VorTraceData* traceData) {
  const bool consoleCopy = (flags & VOR_TO_CONSOLE) && (log->lineFlags & VOR_LINE_CONSOLE_COPY);
  const std::string ts = (flags & VOR_NO_TIMESTAMP) ? std::string() : timeStamp();
  std::string prefix = ts;
  // The time stamp ends with a blank. With a console copy the line reads "<time> : demo: E hi",
  // while the console gets "<time> hi", without program name and level prefix.
  if (consoleCopy && !ts.empty()) prefix += ": ";
  if (!(log->lineFlags & VOR_LINE_NO_PROGRAM) && !log->eventSource.empty())
    prefix += log->eventSource + ": ";
  if (level.prefix) prefix += level.prefix;

  std::string body = m.body;
  // The body is cut to what the prefix leaves: "demo: " takes 6 of 2999 bytes, so 2993 remain. The
  // second cut matters when the prefix alone exceeds the limit.
  cutToRoom(body, prefix.size() < kMaxLine ? kMaxLine - prefix.size() : 0, m.lineEndAdded);
  std::string line = prefix + body;
  cutToRoom(line, kMaxLine, m.lineEndAdded);
  std::string console;
  if (consoleCopy) {
    console = ts + m.body;
    cutToRoom(console, kMaxLine, m.lineEndAdded);
  }
  // Done after the cuts, which work on the CR LF ending; this step can only shorten the lines.
  if (log->lineFlags & VOR_LINE_LF) {
    lfLineEnds(line);
    lfLineEnds(console);
  }

  VorLogDelivery delivered = {-1, 0};
  // The third flag counts only when trace data is present. If no flag applies, the -1 set above
  // tells the caller that no entry was made.
  if ((flags & (VOR_TO_EVENTLOG | VOR_TO_EVENTLOG_ALSO)) ||
      ((flags & VOR_EVENTLOG_WITH_DATA) && traceData)) {
    delivered = reportLogEvent(log, level.eventTypeIndex, category, eventId,
                               m.hasInserts ? m.inserts : std::vector<std::string>(), traceData);
  }
  if (flags & VOR_TO_CONSOLE) writeStream(stdout, consoleCopy ? console : line);

  // The same lock as in vorLogControl, which may replace the streams and the log file.
  std::lock_guard<std::mutex> lock(control().logLock);
  if (flags & VOR_TO_STREAM1) writeStream(log->stream1, line);
  if (flags & VOR_TO_STREAM2) writeStream(log->stream2, line);
  if (flags & VOR_TO_LOGFILE) writeFileTarget(log->logFile, line);
  return delivered;
}

}  // namespace vor

extern "C" {

int vorLogInfoDeliveredva(VorLog* log, int index, VorLogDelivery* delivered,
                          VorTraceData* traceData, va_list args) {
  // Saved before anything else, because the catalogue lookup can change errno and the message must
  // show the caller's value.
  const int savedErrno = errno;
  // Set before the checks, so an early return also reports that no entry was made.
  if (delivered != nullptr) *delivered = {-1, 0};
  if (!log || !log->table || index < 0 || index >= log->tableCount) return VOR_BAD_MESSAGE_INDEX;
  const VorMessageEntry& entry = vor::messageEntry(log, index);
  const VorLevelEntry* level = vor::findLevel(log, entry.level);
  if (!level || !level->enabled) return VOR_OK;
  const unsigned flags = entry.flags == VOR_LEVEL_FLAGS ? level->flags : entry.flags;
  // Must agree with what callers pass: a buffer not skipped would be taken as the first insert,
  // and one skipped wrongly would swallow a real insert.
  const bool named =
      traceData && log->traceFile.active && (log->traceFile.flags & 3) == VOR_TRACE_DIRECTORY;
  return vor::withArguments(args, savedErrno, [&](va_list& ap) {
    // The buffer for a trace file's name is passed first; no trace file is made, so it
    // is left as it is.
    if (named) static_cast<void>(va_arg(ap, char*));
    vor::MessageText m = vor::buildMessageText(&entry, nullptr, flags, &ap, savedErrno);
    const VorLogDelivery d = vor::emitMessage(log, *level, flags, m, entry.category,
                                              static_cast<unsigned>(entry.messageNumber), traceData);
    if (delivered != nullptr) *delivered = d;
  });
}

int vorLogInfoDelivered(VorLog* log, int index, VorLogDelivery* delivered, VorTraceData* traceData,
                        ...) {
  va_list args;
  va_start(args, traceData);
  int rc = vorLogInfoDeliveredva(log, index, delivered, traceData, args);
  va_end(args);
  return rc;
}

int vorLogInfova(VorLog* log, int index, VorTraceData* traceData, va_list args) {
  return vorLogInfoDeliveredva(log, index, nullptr, traceData, args);
}

int vorLogInfo(VorLog* log, int index, VorTraceData* traceData, ...) {
  va_list args;
  va_start(args, traceData);
  int rc = vorLogInfova(log, index, traceData, args);
  va_end(args);
  return rc;
}

// An unknown or disabled level is ignored with VOR_OK; an enabled level of another event type
// gives VOR_BAD_LEVEL. Unlike vorLogInfo, the name buffer is expected whenever traceData is given,
// whatever the trace mode.
int vorLogDebugInfova(VorLog* log, const char* text, int levelNumber, unsigned flags,
                      VorTraceData* traceData, va_list args) {
  const int savedErrno = errno;
  if (!log) return VOR_BAD_LEVEL;
  const VorLevelEntry* level = vor::findLevel(log, levelNumber);
  if (!level || !level->enabled) return VOR_OK;
  if (level->eventTypeIndex != 7 && level->eventTypeIndex != 8) return VOR_BAD_LEVEL;
  if (flags == VOR_LEVEL_FLAGS) flags = level->flags;
  return vor::withArguments(args, savedErrno, [&](va_list& ap) {
    if (traceData) static_cast<void>(va_arg(ap, char*));  // the trace file's name buffer, left as it is
    vor::MessageText m = vor::buildMessageText(nullptr, text, flags, &ap, savedErrno);
    // A debug line's entry is the caller's own text: nobody is told it was written.
    static_cast<void>(vor::emitMessage(log, *level, flags, m, 0, 0xFFFF, traceData));
  });
}

int vorLogDebugInfo(VorLog* log, const char* text, int level, unsigned flags,
                    VorTraceData* traceData, ...) {
  va_list args;
  va_start(args, traceData);
  int rc = vorLogDebugInfova(log, text, level, flags, traceData, args);
  va_end(args);
  return rc;
}

}  // extern "C"
