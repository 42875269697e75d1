// Timers of vor_kvt: second-granular one-shot or repeating timers, counted down every
// 100 ms by a tick thread (monotonic clock) that starts with the first timer. A timer
// with a callback runs it on a thread of its own; a timer without one is put on the
// expired list, and its event (an eventfd, if given) is signalled, until
// vorTimerGetPoppedTimer collects it. An id is never handed out twice while a timer
// holding it is running, expired or in its callback.
#pragma once

#include "platform/vor_codes.h"

extern "C" {

typedef int (*VorTimerCallback)(int userValue);

// event: null, or the address of an eventfd descriptor written to when an event timer
// expires. Returns 0, VOR_NO_MEMORY, VOR_TIMER_THREAD, VOR_BAD_TIMER_INTERVAL or
// VOR_TIMER_NO_CALLBACK; *timerId is the id, 0 on failure.
int vorTimerStartTimer(int* timerId, int seconds, int userValue, int* event, int repeat,
                       VorTimerCallback callback);
int vorTimerStopTimer(int timerId);                        // always 0
int vorTimerGetPoppedTimer(int* timerId, int* userValue);  // *timerId 0: none expired

}  // extern "C"
