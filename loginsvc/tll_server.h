// The server side of the login protocol: the listening socket, the connections, the
// waits for requests with their deadline, the dispatch of announce and authentication
// requests, and the replies of a sign-on in their order.
//
// One event thread owns the listening socket and every connection while it waits for
// or reads a request: it accepts, applies the connection bounds (ConnectionLimits),
// gathers each request's bytes without blocking, and ends connections whose wait,
// read or lifetime ran out. The service is shared fairly:
// - Connection slots. As the table fills, the waits shrink (waitUnderLoad), and a
//   connection that has not signed on keeps its place for no longer than that wait
//   from its connect, however often it announces (an announce is not a sign-on). A full
//   table takes a new terminal in place of a connection that has not signed on and is
//   not with a worker: one of the address that holds the most such connections (then
//   of the /24 network that does), the oldest of those; only of an address that holds
//   more than the newcomer's, and, when the newcomer's would then hold as many, only one
//   that has had two seconds to sign on. So a terminal alone at its address keeps its
//   place while others hold many, a terminal that takes a second or two to send its
//   request keeps it against newcomers, and a crowd cannot push itself round in a ring.
// - Addresses. One address has at most MaxConnectionsPerAddress places, whether they
//   are full or not: held by a connection that signed on, that is being read (waiting
//   for a request included) or whose sign-on is checked (waiting for a worker or with
//   one), never by one whose sign-on waits for its turn or its failure delay; one whose
//   turn comes when all are taken waits, read, for the next. Its further connections
//   wait their turn unread (terminals behind a router) and are taken in as places
//   free, those whose request has come (seen, not read) first. A connection that has
//   not signed on and waits for a request, having sent nothing since its last answer,
//   gives its place at once to one of its address whose request is there, and waits
//   unread for its turn again, its connection kept; one that has spent two seconds
//   on a request without finishing it (a byte at a time) is ended when a request of
//   its address waits for its place. One that waited its
//   whole wait for a place is told so (ERROR 1, TLL7162), never dropped in silence. One account's
//   signed-on connections hold at most half of the address's places: a further sign-on
//   of it there closes its own connection idle the longest, so the other half stays
//   for the other terminals behind the router.
// - Workers. A whole sign-on waits in the fair queue (signon::SignOnQueue, shared with
//   the web sign-on service), by its standing (signon::SignOnHistory: of its address
//   and account, earned and lost by their outcomes), and is handed to one of a fixed
//   pool of workers (signon::WorkerPool) only when one is free: those that signed on last
//   time go first, every fourth worker goes to a new one when one waits, those that
//   failed last time never take more than their share. A terminal that shut its
//   sending side is answered after the others. A sign-on of an account that failed, or
//   is being checked, from its address waits its turn first (one at a time, each after
//   the answer to the one before, or at once when the one before signed on or ended
//   unchecked), holding no worker; its check counts from the moment it leaves that
//   wait. From an address without standing for the account it waits the turns of all
//   the account's sign-ons from such addresses too, which the history counts as one
//   source (SignOnHistory::boundSource): no number of addresses buys more checks. An authentication that names no account (its data does not decode, or its
//   name is empty once its domain prefix is taken off) is refused on the event thread
//   at once, with no turn and no count. Its place in the queue is its standing alone: its password is
//   compared with nothing but PAM's check on a worker, so a right password from an
//   address without standing is checked when its place comes, as a wrong one would
//   be (a terminal sends nothing but its password). While a request waits anywhere,
//   its connection is watched for the terminal going away (no read: one epoll event),
//   and a request whose terminal reset its connection is dropped without asking PAM.
// - The failure delay. A failed sign-on's answer (a wrong password or an unknown name
//   alike) waits on the event thread, not in a worker, until the time the history drew
//   when its check began (PAM's own delay is taken over, never slept): the worker
//   hands the connection back at once with its replies held, and the event thread
//   sends them when the delay is over.
// A worker owns a connection while it checks a request and hands it back with the
// replies held; the event thread records the outcome (standing, places) and then sends
// them, all in one write, so no terminal learns of a sign-on before it is counted.
// - Closing. A connection the service ends is closed so that its last answer arrives:
//   its sending side shut, what the terminal sent and will not be answered read and
//   dropped (closed unread, it would reset the connection under the answer), and the
//   socket closed once the terminal closes, or after a moment (Server::letGo).
// Every timed wait (a turn, a held answer) is kept in one heap (signon::TimerHeap),
// so a pass of the event thread costs what is due, not what waits. Workers share
// only the start-up settings (read-only), the critical section and the refusal log.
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
// it cannot be created or bound. A port that another socket holds is named as taken
// (TLL7170), any other failure to bind logs TLL7035 with its error number.
int createListenSocket(int port);
// Logs that `port` is taken when `error` (a bind's or a listen's errno) says so:
// another program listening there is no passing shortage of resources, and the
// administrator is to be told which port to free or change. True when it was.
[[nodiscard]] bool reportPortTaken(int port, int error);
// The listen backlog: the system's maximum (net.core.somaxconn), so that a burst of
// terminals is queued rather than dropped into the client's one-second retry.
int listenBacklog();
// Serves connections for ever: the event thread (the caller) and the workers.
[[noreturn]] void acceptLoop(int listenSocket);

// The dotted form of the client's address.
std::string clientText(const ConnectionRecord& record);

}  // namespace tlld
