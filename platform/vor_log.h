// Log creation and log output of vor_kvt.
//
// A program describes its messages once in a table of VorMessageEntry records that it
// owns, and hands it to vorLogInitialize with where lines and event-log entries go
// (VorLogTarget), the trace (VorTraceTarget: it makes no file of its own) and which levels are
// on (VorLevelEntry). The library keeps the addresses of these tables, never copies:
// the caller keeps them alive and unchanged while the log is used, and the message
// table must be writable, because the first use of an entry replaces its text by the
// text of the message catalogue (read then, one message at a time: most runs of a
// program show no message, and need not read the catalogue at all). The VorLog handle lives until the process ends.
//
// Catalogue texts are never printf formats: their %1..%9 take the inserts that the
// entry's insert format (a printf-style format of the caller, inserts separated by
// "%%%%") makes of the arguments. vorLogDebugInfo's text is the caller's own format.
// Lines are built in growable strings, cut once at 2999 bytes and written with one
// write each, so lines of two threads never interleave.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "platform/vor_codes.h"

extern "C" {

struct VorMessageEntry {
  unsigned flags;            // destination flags; VOR_LEVEL_FLAGS: those of the level
  int level;
  int messageNumber;         // number in the catalogue; low 16 bits: the event id
  int category;              // low 16 bits: the event-log category
  const char* insertFormat;  // null or "": no inserts
  const char* idText;        // null: none; else put before the text with one blank
  const char* text;          // built-in text; after its first use the catalogue's
};

struct VorLevelEntry {
  int level;
  int eventTypeIndex;  // 0-3 error, 4 warning, 5-8 information; 7 and 8 are debug levels
  const char* prefix;  // null: none; put before the message text as it stands
  unsigned flags;      // for entries whose flags are VOR_LEVEL_FLAGS
  int enabled;         // 0: nothing of this level is logged
};

struct VorLogTarget {
  const char* messageFile;  // catalogue path, or null
  int logFileFlags;         // kept, not interpreted
  int reserved;             // kept, not interpreted
  const char* eventSource;  // at most 11 characters are used; also the program name
  int maxFiles;             // kept, not interpreted
  int maxKB;                // kept, not interpreted
  const char* logFile;      // "stdout", "stderr" or null; a path (at most 512 characters)
                            // names no file: the log file stays off
  int lineFlags;            // VOR_LINE_CONSOLE_COPY, VOR_LINE_NO_PROGRAM, VOR_LINE_LF
};

struct VorTraceTarget {
  int flags;             // low two bits: the mode (VOR_TRACE_*)
  int maxFiles;          // kept, not interpreted
  int maxKB;             // kept, not interpreted
  char namePrefix[4];    // at most three characters and a zero byte (mode 2)
  const char* path;      // file name (mode 0) or directory (mode 2); no trace file is made
};

struct VorTracePiece {
  const void* data;
  unsigned length;
};

struct VorTraceData {
  unsigned count;
  VorTracePiece* pieces;
};

// A stack of entered module names (the callers' texts, not copies) that can indent lines.
struct VorTraceStack {
  int capacity;
  int nameLength;  // characters of the innermost name an indented line shows
  int depth;
  const char** names;
};

struct VorLog;  // opaque

// Returns 0, VOR_NO_MEMORY or VOR_BAD_EVENT_TYPE; *logOut is the handle or null.
int vorLogInitialize(VorLog** logOut, VorMessageEntry* table, int tableCount,
                     VorLogTarget* logTarget, VorTraceTarget* traceTarget, VorLevelEntry* levels,
                     int levelCount);

// Logs entry `index`. When traceData is given and the trace goes to a directory, the
// first variable argument is a char buffer of at least 513 bytes (or null) for the
// trace file's name, left as it is (no trace file is made). The other arguments serve
// the entry's insert format.
int vorLogInfo(VorLog* log, int index, VorTraceData* traceData, ...);
int vorLogInfova(VorLog* log, int index, VorTraceData* traceData, va_list args);

// What became of a message's event-log entry, for a caller that tells someone where
// the message went.
struct VorLogDelivery {
  int eventLog;  // -1: the message makes no entry (level off, no event-log destination);
                 // 0: the record file took it; else the errno value of its failure
  int journal;   // 1: the system journal took the entry's copy
};

// vorLogInfo, giving in *delivered (when not null) what became of the entry.
int vorLogInfoDelivered(VorLog* log, int index, VorLogDelivery* delivered,
                        VorTraceData* traceData, ...);
int vorLogInfoDeliveredva(VorLog* log, int index, VorLogDelivery* delivered,
                          VorTraceData* traceData, va_list args);

// Logs `text` (a printf format of the caller) at a debug level (event-type index 7 or
// 8). With traceData the first variable argument is the trace-file name buffer.
int vorLogDebugInfo(VorLog* log, const char* text, int level, unsigned flags,
                    VorTraceData* traceData, ...);
int vorLogDebugInfova(VorLog* log, const char* text, int level, unsigned flags,
                      VorTraceData* traceData, va_list args);

// Commands: 1 (FILE*) stream 1; 2 (FILE*) stream 2; 3 (VorLogTarget*) the log file
// anew; 4 (int level, int value) a level's enabled field; 5 re-register the event
// source. Always 0.
int vorLogControl(VorLog* log, int command, ...);

int vorTraceModuleInit(VorTraceStack** stackOut, int capacity, int nameLength);
int vorTraceModuleEnter(VorTraceStack* stack, const char* name);  // null: the current one
int vorTraceModuleExit(VorTraceStack* stack);

}  // extern "C"
