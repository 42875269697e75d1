// System services of vor_kvt: process start-up of the platform layer, signal hooks,
// code-page translation and socket sends.
//
// vorSystemInitialize creates the process's control block (locks, timers, signal slots,
// code-page table) and hooks SIGABRT, SIGQUIT (the console "break"), SIGINT and SIGTERM.
// A hooked signal runs the handler of its slot; a signal whose slot is empty gets what
// it had before the hook: the previous handler, or the default action (a SIGTERM without
// any handler always ends the process). Slot handlers run in signal context and must
// only do async-signal-safe work.
#pragma once

#include <cstddef>

#include "platform/vor_codes.h"

extern "C" {

// Signal slots: 1 abort, 2 break (SIGQUIT), 3 interrupt, 4 termination, 5 none.
typedef void (*VorSignalHandler)(int argument);

int vorSystemInitialize(void);
int vorDaemonBecome(int* processId);  // only reports the process id

// Code-page table entries 0 to 5: 0 the process's code page, 1 the system default (0),
// 2-5 none (-1). Converts inLength bytes; out gets no terminating zero.
int vorCodePageTranslateBytes(int fromIndex, int toIndex, unsigned inLength, const char* in,
                              unsigned outSize, char* out);
// The code-page number of a table entry, or -1 (for the callers' diagnostics and tests).
int vorCodePageOf(int index);

int vorSignalAddHandler(unsigned slot, VorSignalHandler handler, int argument);
int vorSignalDeleteHandler(unsigned slot);

// A socket, or -1.
int vorSystemSocket(int family, int type, int protocol);

// One buffer of a socket write: the length first, then the bytes.
struct VorSocketBuffer {
  int length;
  const void* data;
};

// Sends the buffers in order as one block, continuing after partial sends and EINTR,
// without SIGPIPE. Returns the bytes sent, or 0 when the total is below 1, a length is
// negative, the lengths overflow, memory is short or nothing could be sent.
int vorSystemSocketWritev(int socket, const VorSocketBuffer* buffers, int count);

}  // extern "C"
