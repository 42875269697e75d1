// Message texts of vor_kvt: a log's catalogued messages formatted for display, exactly
// as vorLogInfo builds their text, without logging anything. The caller owns `buffer`.
#pragma once

#include <cstdarg>

#include "platform/vor_log.h"

extern "C" {

// Formats entry `index` into buffer: at most bufferLength bytes; a shorter text is
// followed by zero bytes up to bufferLength, a longer one fills the buffer without a
// terminating zero. Returns 0, VOR_NO_MEMORY or VOR_BAD_MESSAGE_INDEX.
int vorNLSGetMessage(VorLog* log, int index, char* buffer, int bufferLength, ...);
int vorNLSGetMessageva(VorLog* log, int index, char* buffer, int bufferLength, va_list args);

// The entry's stored text: with a null buffer its address (may be null), else copied
// into buffer by the rule above and buffer returned; null for a bad index.
const char* vorNLSGetText(VorLog* log, int index, char* buffer, int bufferLength);

}  // extern "C"
