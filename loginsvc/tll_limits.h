// The bounds that keep one client from holding the service: how many connections the
// service may hold at once and one client address is served on at once, how long a
// connection may live, how many announces it may make, how many workers serve
// requests, how many failed passwords of an account an address may make before that
// account's sign-ons from there wait, and the period over which repeated refusals are
// counted instead of logged one by one.
//
// Each bound is a DWORD of the service's registry key (ntshim::kTlldKey), read once at
// start-up; a missing value or one outside its range takes the default. The wait for
// a request (the idle limit) stays the -T switch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlld {

struct ConnectionLimits {
  // 0: as many as the process's open files allow (connectionCapacity); a value set
  // is still held to that.
  int maxConnections = 0;             // "MaxConnections"
  // Connections of one address served at once; more wait their turn (terminals behind
  // a router share one address). One account's signed-on connections hold at most half
  // of them (at least one).
  int maxConnectionsPerAddress = 8;   // "MaxConnectionsPerAddress"
  int lifetimeSeconds = 120;          // "ConnectionLifetime"
  int maxAnnounces = 16;              // "MaxAnnouncesPerConnection"
  int workerThreads = 16;             // "WorkerThreads"
  int refusalLogSeconds = 60;         // "RefusalLogInterval"
  // Failed passwords of one account from one address within a minute before that
  // account's further sign-ons from there wait, longer with each failure.
  int failuresBeforeDelay = 5;        // "AddressFailuresBeforeDelay"
  // How long the answer to a failed sign-on waits, in milliseconds from its check's
  // start, plus a draw of up to a quarter more: the same for every failure (a wrong
  // password, an unknown name), in place of the delay PAM asks for.
  int failureDelayMs = 2000;          // "FailureDelay"
};

// Sockets the service has closed its side of and that wait a moment for the terminal
// to read its last answer and close (the server's lingering close): at most this many
// at once, their descriptors left out of the connection table's.
inline constexpr int kMaxLingering = 64;

// The limits from the registry, each value checked against its range.
ConnectionLimits readConnectionLimits();

// Raises the soft limit on open files towards the hard limit, as far as the service
// can use descriptors (socket numbers above kMaxSocketNumber are refused anyway);
// the soft limit in effect afterwards.
long raiseOpenFileLimit();

// How many connections the service holds at once with `openFiles` descriptors: what
// is left of them (and of the socket numbers it serves) after a reserve for its own
// files, the account service's and the sockets that linger (kMaxLingering), never
// more than a MaxConnections set.
int connectionCapacity(const ConnectionLimits& limits, long openFiles);

// How long a connection may wait for its next request (or take to send it) while the
// service holds `held` connections of `capacity`: the whole wait `waitMs` up to half
// full, then the less the fuller the table, down to five seconds (a terminal sends its
// request at once, a slow one within a second or two). So connections that only hold
// a place make room soon, long before the table is full; and once it is full, a new
// connection takes the place of one that has not signed on (see the server).
long long waitUnderLoad(long long waitMs, std::size_t held, int capacity);

}  // namespace tlld
