// vor_kvt, the platform services library: logging to the event log, console and
// streams; catalogued message texts; a trace stack of module names; timers; signal
// hooks; socket sends and a directory listing. Include this or the parts.
#pragma once

#include "platform/vor_codes.h"
#include "platform/vor_dir.h"
#include "platform/vor_log.h"
#include "platform/vor_nls.h"
#include "platform/vor_system.h"
#include "platform/vor_timer.h"
