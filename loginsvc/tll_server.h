// The server side of the login protocol: the listening socket, the connections, the
// waits for requests with their deadline, the dispatch of announce and authentication
// requests, and the replies of a sign-on in their order.
//
// One event thread owns the listening socket and every connection while it waits for
// or reads a request: it accepts, applies the connection bounds (ConnectionLimits),
// gathers each request's bytes without blocking, and ends connections whose wait,
// read or lifetime ran out. The service is shared fairly: as the table fills, the
// waits shrink (waitUnderLoad), and a full table takes a new terminal in place of a
// connection that has sent no whole request. A whole request goes to a fixed pool of
// workers, which take requests in turn by client address (FairQueue), one of each
// address at a time, and own the connection until they have answered it (all replies
// of a request in one write) and hand it back. A request whose address already has
// one with the workers, or has failed too many passwords (AddressThrottle), waits for
// its turn on the event thread, holding no worker. A failed password's answer waits
// for PAM's failure delay on the event thread, not in a worker: the worker hands the
// connection back at once with its replies held, and the event thread sends them when
// the delay is over, reading nothing from that terminal meanwhile; the connection
// still counts against the bounds. Workers share only the start-up settings
// (read-only), the critical section and the refusal log.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "loginsvc/tll_protocol.h"

namespace tlld {

struct ConnectionRecord {
  int socket = -1;
  sockaddr_in client{};
};

// The highest socket number a connection may have; beyond it the terminal gets ERROR 1
// and is closed.
inline constexpr int kMaxSocketNumber = 2079;
// Failed authentications one connection may make before it is closed.
inline constexpr int kMaxFailedAuthentications = 5;

// A TCP socket bound to every IPv4 address at `port`; ends the process with -2 when
// it cannot be created or bound.
int createListenSocket(int port);
// The listen backlog: the system's maximum (net.core.somaxconn), so that a burst of
// terminals is queued rather than dropped into the client's one-second retry.
int listenBacklog();
// Serves connections for ever: the event thread (the caller) and the workers.
[[noreturn]] void acceptLoop(int listenSocket);

// The dotted form of the client's address.
std::string clientText(const ConnectionRecord& record);

}  // namespace tlld
