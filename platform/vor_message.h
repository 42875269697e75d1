// Internal: the message text of a log call or of a displayed message, built once and
// shared by vorLogInfo, vorLogDebugInfo and vorNLSGetMessage.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <new>
#include <string>
#include <vector>

#include "platform/vor_internal.h"

namespace vor {

struct MessageText {
  std::string body;  // indentation, id text and text, formatted, with its line end
  bool lineEndAdded = false;
  bool hasInserts = false;
  std::vector<std::string> inserts;
};

// entry null: a debug call, `debugText` is the caller's printf format.
MessageText buildMessageText(const VorMessageEntry* entry, const char* debugText, unsigned flags,
                             va_list* args, int savedErrno);

// Writes a built message to the destinations of `flags`; gives what became of its
// event-log entry (eventLog -1 when it makes none).
VorLogDelivery emitMessage(VorLog* log, const VorLevelEntry& level, unsigned flags, const MessageText& text,
                           int category, unsigned eventId, const VorTraceData* traceData);

// The ending of every call that builds a message from its arguments: use(ap) runs over
// a copy of args, which is ended on every way out. VOR_NO_MEMORY when it ran out of
// memory; otherwise VOR_OK, with errno as it was at the call (savedErrno).
template <typename Use>
int withArguments(va_list args, int savedErrno, Use use) {
  va_list ap;
  va_copy(ap, args);
  try {
    use(ap);
  } catch (const std::bad_alloc&) {
    va_end(ap);
    return VOR_NO_MEMORY;
  }
  va_end(ap);
  errno = savedErrno;
  return VOR_OK;
}

}  // namespace vor
