// Return codes and destination flags shared by every operation of vor_kvt, the platform
// services library. Every operation returns 0 or one of the negative codes below.
#pragma once

enum VorResult {
  VOR_OK = 0,
  VOR_BAD_ARGUMENT = -1,       // code-page index, signal slot
  VOR_NO_MEMORY = -2,
  VOR_SIGNAL_HOOKS = -3,       // the signal hooks could not be installed
  VOR_TIMER_THREAD = -4,       // the timer tick thread could not be started
  VOR_SOCKETS_STARTUP = -5,
  VOR_BAD_MESSAGE_INDEX = -6,
  VOR_BAD_TIMER_INTERVAL = -7,
  VOR_BAD_EVENT_TYPE = -8,     // a level entry with an event-type index above 8
  VOR_BAD_LEVEL = -9,          // level not known, or not a debug level
  VOR_TIMER_NO_CALLBACK = -10  // repeating timer without a function
};

// Destination flags of a message entry or a level entry.
enum : unsigned {
  VOR_NO_TIMESTAMP = 0x1,
  VOR_TO_EVENTLOG = 0x2,
  VOR_TO_CONSOLE = 0x4,
  VOR_TO_STREAM1 = 0x8,
  VOR_TO_STREAM2 = 0x10,
  VOR_TO_LOGFILE = 0x20,
  VOR_INDENT = 0x40,
  VOR_KEEP_BUILTIN_TEXT = 0x80,   // message entries, at log creation only
  VOR_KEEP_LINE_END = 0x100,
  VOR_TO_EVENTLOG_ALSO = 0x200,
  VOR_TRACE_WITH_TEXT = 0x400,
  VOR_EVENTLOG_WITH_DATA = 0x800, // an event-log entry when trace data is given
  VOR_TRACE_WITH_DATA = 0x1000,   // kept, not interpreted: no binary trace record is made
  VOR_LEVEL_FLAGS = 0x80000000u   // the whole word: use the flags of the level
};

// Log-file flags, trace flags and line flags.
enum : int {
  VOR_KEEP_OPEN = 0x4,
  VOR_LINE_CONSOLE_COPY = 0x1,
  VOR_LINE_NO_PROGRAM = 0x2,
  // Lines for a reader where LF ends a line (a Linux service's console or file): every
  // CR LF of a line written to the console, the streams or the log file, the message
  // texts' own included, is written as LF.
  VOR_LINE_LF = 0x4,
  VOR_TRACE_OWN_FILE = 0,
  VOR_TRACE_INTO_LOGFILE = 1,
  VOR_TRACE_DIRECTORY = 2,
  VOR_TRACE_OFF = 3
};
