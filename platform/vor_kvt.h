// vor_kvt, the platform services library: logging to the event log, console, streams
// and rotating log files; catalogued message texts; binary trace records; timers;
// signal hooks; socket sends and a directory listing. Include this or the parts.
#pragma once

#include "platform/vor_codes.h"
#include "platform/vor_dir.h"
#include "platform/vor_log.h"
#include "platform/vor_nls.h"
#include "platform/vor_system.h"
#include "platform/vor_timer.h"
