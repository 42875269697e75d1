// The server side of the login protocol: the listening socket, the accept loop, one
// thread per connection, the waits for requests with their deadline, the dispatch of
// announce and authentication requests, and the replies of a sign-on in their order.
//
// A connection's thread owns its `ConnectionRecord`, socket, seed and buffers; the
// threads share only the start-up settings (read-only) and the critical section.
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

// The highest socket number a connection may have, and the most connections served at
// once; beyond either the terminal gets ERROR 1 and is closed.
inline constexpr int kMaxSocketNumber = 2079;
inline constexpr int kMaxConnections = 256;
// Failed authentications one connection may make before it is closed.
inline constexpr int kMaxFailedAuthentications = 5;

// A TCP socket bound to every IPv4 address at `port`; ends the process with -2 when
// it cannot be created or bound.
int createListenSocket(int port);
// Accepts connections for ever, each served on a thread of its own.
[[noreturn]] void acceptLoop(int listenSocket);
// The connection thread's body; releases the record.
void serveConnection(ConnectionRecord* record);

// Reads up to `count` bytes within `timeoutSeconds` from now. Returns the bytes read
// (fewer when the deadline passed or the peer closed), or -1 on a read error.
long recvWithDeadline(int socket, std::uint8_t* buffer, std::size_t count, int timeoutSeconds);

// The dotted form of the client's address.
std::string clientText(const ConnectionRecord& record);

}  // namespace tlld
