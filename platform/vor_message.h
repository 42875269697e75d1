// Internal: the message text of a log call or of a displayed message, built once and
// shared by vorLogInfo, vorLogDebugInfo and vorNLSGetMessage.
#pragma once

#include <cstdarg>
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

// Writes a built message to the destinations of `flags`.
void emitMessage(VorLog* log, const VorLevelEntry& level, unsigned flags, const MessageText& text,
                 int category, unsigned eventId, const VorTraceData* traceData, char* nameBuffer);

}  // namespace vor
