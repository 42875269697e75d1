// The bounds that keep one client from holding the service: how many connections the
// service and one client address may hold at once, how long a connection may live,
// how many announces it may make, how many workers serve requests, and the interval
// over which repeated refusals from one address are counted instead of logged one by
// one.
//
// Each bound is a DWORD of the service's registry key (ntshim::kTlldKey), read once at
// start-up; a missing value or one outside its range takes the default. The wait for
// a request (the idle limit) stays the -T switch.
#pragma once

#include <cstdint>

namespace tlld {

struct ConnectionLimits {
  int maxConnections = 256;           // "MaxConnections"
  int maxConnectionsPerAddress = 8;   // "MaxConnectionsPerAddress"
  int lifetimeSeconds = 120;          // "ConnectionLifetime"
  int maxAnnounces = 16;              // "MaxAnnouncesPerConnection"
  int workerThreads = 16;             // "WorkerThreads"
  int refusalLogSeconds = 60;         // "RefusalLogInterval"
};

// The limits from the registry, each value checked against its range.
ConnectionLimits readConnectionLimits();

}  // namespace tlld
