// The internals the event thread and the workers share: the connection, its phases,
// the timed waits, what is held per address, the parts of the server that own their
// state (the connection table, the listener, the hand-off to the workers, the timer
// heap) and the Server that composes them, whose methods live in tll_server.cpp (the
// event loop and start-up), tll_connections.cpp (the connection table, places and
// eviction), tll_timers.cpp (timed waits and deadlines) and tll_handoff.cpp (the
// hand-off to the workers and the return of their answers).
#pragma once

#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntshim/accounts/secret_wipe.h"
#include "loginsvc/tll_limits.h"
#include "loginsvc/tll_protocol.h"
#include "loginsvc/tll_requests.h"
#include "loginsvc/tll_server.h"
#include "loginsvc/tll_settings.h"
#include "signon/signon_fair_queue.h"
#include "signon/signon_history.h"
#include "signon/signon_timers.h"
#include "signon/signon_worker_pool.h"

namespace tlld::server_internal {

// Where a connection is between its requests.
enum class Phase {
  kHeld,    // waiting, unread, for its address's turn to be served (MaxConnectionsPerAddress)
  kIdle,    // waiting for the first byte of a request header (its place given up at once
            // to a connection of its address whose request is there, unless signed on)
  kHeader,  // reading the rest of the header
  kData,    // reading an authentication's data
  kTurn,    // a sign-on waiting for the turn of its address and account (signon::SignOnHistory),
            // or, its turn come, for one of its address's places to be checked in
  kQueued,  // a sign-on waiting for a free worker (signon::SignOnQueue)
  kWork,    // with a worker
  kAnswer,  // a failed sign-on's answer waiting for its failure delay
};

// Phases of a sign-on that waits to be served: for its turn or a worker.
inline bool waitsToBeServed(Phase p) { return p == Phase::kTurn || p == Phase::kQueued; }

struct Connection {
  explicit Connection(std::uint64_t id) : id(id) {}
  ~Connection() {
    ntshim::wipeSecret(data, sizeof data);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::uint64_t id;
  ConnectionState state;
  long long acceptedMs = 0;
  long long endOfLifeMs = 0;
  long long waitStartMs = 0;  // of the current wait or read
  long long placeSinceMs = 0; // since when it holds one of its address's places
  Phase phase = Phase::kHeld;  // changed only through Server::setPhase
  bool signedOn = false;      // a sign-on on this connection succeeded
  bool halfClosed = false;    // the terminal shut its sending side; it may still read
  bool requestWaiting = false;  // in kHeld: bytes of its request are there, unread
  bool gaveWay = false;       // it gave its place up while it waited for a request
  std::uint8_t header[kRequestHeaderSize] = {};
  std::size_t headerBytes = 0;
  RequestHeader request;
  std::uint8_t data[kMaxAuthDataLength] = {};
  std::size_t dataBytes = 0;
  std::string account;        // the account the sign-on with the workers counts as (signon::accountKey)
  std::string signedOnAs;     // the account of its last sign-on that succeeded (the same key)
  bool awaitingPlace = false; // in kTurn, its turn come: waits in its address's `ready`
  signon::SignOnHistory::Attempt attempt;  // from the start of its check to its verdict
  signon::SignOnHistory::Standing standing = signon::SignOnHistory::Standing::kNew;  // its queue
  Outcome outcome;            // set by the worker
  HeldAnswer held;            // a failed sign-on's answer, until answerAtMs
  long long answerAtMs = 0;
  long long turnAtMs = 0;     // a sign-on in kTurn waits until then
  long long checkStartedMs = 0;  // its request on a worker (set by the worker)
  long long checkEndedMs = 0;
};

// An ERROR reply from the event thread, which never waits for a terminal to read.
inline void answerError(int socket, int code, const char* text) {
  ReplyBatch reply;
  reply.error(code, text);
  reply.send(socket, false);
}

// What one look at a connection that is not being read finds, without reading: the
// terminal there with nothing sent, there with bytes sent and unread, its sending side
// shut with nothing unread, or gone.
enum class Peer { kThere, kSent, kHalfClosed, kGone };
inline Peer lookAtPeer(int socket) {
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Peer::kHalfClosed;  // no more requests; the answer may still be read
  if (n > 0) return Peer::kSent;
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Peer::kGone;
  return Peer::kThere;
}

inline signon::SignOnHistory::Policy historyPolicy(const ConnectionLimits& limits) {
  signon::SignOnHistory::Policy policy;
  policy.failuresBeforeDelay = limits.failuresBeforeDelay;
  policy.failureDelayMs = limits.failureDelayMs;
  return policy;
}

// What a timed wait is for: the turn (kTurn) or the held answer (kAnswer) of a
// connection, stale once the connection has gone or moved on.
struct TimerKey {
  std::uint64_t id;
  Phase phase;
};

// What the service holds of one client address.
struct AddressSlots {
  int connections = 0;
  int notSignedOn = 0;             // of those, connections with no sign-on yet
  int places = 0;                  // of those, connections that hold one of its places
  // Connections waiting unread for the address's turn (kHeld): those whose request has
  // not come yet, and those whose request is there, which are served first.
  std::deque<std::uint64_t> held;
  std::deque<std::uint64_t> heldReady;
  // Sign-ons read whose turn has come, waiting for a place to be checked in (served
  // before `held`: they were read already).
  std::deque<std::uint64_t> ready;
  std::vector<std::uint64_t> members;  // all of its connections
  // Whether the history has the address failing, for the order in which a full table
  // takes connections that named no account: asked at most once a second (each asking
  // costs keyed hashes), so a crowd reconnecting at once costs little each time.
  bool failing = false;
  long long failingAskedMs = -1;
};

// The connection table (tll_connections.cpp): every connection, what each client
// address and its network hold, and the addresses whose freed places are still to be
// served. Every count here keys on the sign-on services' client address
// (signon::ClientAddress) and its network, as the history's and the queue's do, so
// the places, bounds and turns of one source are one, however it is spelt.
struct ConnectionTable {
  Connection* find(std::uint64_t id) {
    const auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second.get();
  }
  [[nodiscard]] int notSignedOnAt(const signon::ClientAddress& address) const {
    const auto it = slots.find(address);
    return it == slots.end() ? 0 : it->second.notSignedOn;
  }
  [[nodiscard]] int notSignedOnInNetwork(const signon::ClientAddress& address) const {
    const auto it = networks.find(address.network());
    return it == networks.end() ? 0 : it->second;
  }
  void countNotSignedOn(const signon::ClientAddress& address, int change);

  std::uint64_t nextId = 2;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::unordered_map<signon::ClientAddress, AddressSlots> slots;
  // Connections with no sign-on yet by network (signon::ClientAddress::network).
  std::unordered_map<signon::ClientAddress, int> networks;
  // Addresses that gave a place back, or have a request waiting for one, whose
  // waiting connections are still to be served.
  std::vector<signon::ClientAddress> placesFreed;
  bool servingPlaces = false;
};

// The listening socket (tll_server.cpp), taken out of the event set for a moment when
// no descriptor is left for a new connection.
struct Listener {
  explicit Listener(int socket) : socket(socket) {}
  const int socket;
  bool paused = false;
  long long resumeMs = 0;
};

// Sockets the service has closed its side of and waits a moment for the terminal to
// close too (tll_connections.cpp, Server::letGo), at most kMaxLingering at once.
struct Lingering {
  int socket;
  long long untilMs;
};

// The hand-off to the workers (tll_handoff.cpp): what the service remembers of
// sign-ons, the fair queue to the workers, and the workers.
struct HandOff {
  explicit HandOff(const ConnectionLimits& limits) : history(historyPolicy(limits)) {}
  signon::SignOnHistory history;
  std::unique_ptr<signon::SignOnQueue<std::uint64_t>> queue;
  std::unique_ptr<signon::WorkerPool<Connection*>> workers;
  // The sign-ons parked behind each attempt that ended without a failure (signed on,
  // or withdrawn before any verdict: SignOnHistory::ended) since the event loop last
  // woke them (Server::wakeParked).
  std::vector<signon::SignOnHistory::Parked> ended;
};

// The event thread: it owns each part's state through the part (the table, the
// listener, the hand-off, the timed waits) and moves connections between them.
class Server {
 public:
  explicit Server(int listenSocket) : listener_(listenSocket), handOff_(tllSettings().limits) {}
  [[noreturn]] void run();

 private:
  static constexpr std::uint64_t kListenTag = 0;
  static constexpr std::uint64_t kWakeTag = 1;

  // The event loop and reading requests (tll_server.cpp).
  void watch(const Connection& c, int op = EPOLL_CTL_MOD);
  void acceptConnections(long long now);
  void onEvent(Connection& c, std::uint32_t events, long long now);
  void readRequest(Connection& c, long long now);
  void logSummaries(long long now);
  // The connection table, places and eviction (tll_connections.cpp).
  [[nodiscard]] bool admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now);
  [[nodiscard]] bool makeRoom(const signon::ClientAddress& address, long long now);
  void endWait(Connection& c, int waitedSeconds);
  void waitFor(Connection& c, Phase phase, long long now);
  void setPhase(Connection& c, Phase phase);
  void servePlaces(const signon::ClientAddress& address, long long now);
  void serveFreedPlaces(long long now);
  void requestArrived(Connection& c);
  [[nodiscard]] Connection* waitingIdle(const AddressSlots& slots) const;
  void giveWay(Connection& c);
  void refuseHeld(Connection& c);
  void refuse(int socket, std::uint32_t address, const std::string& client);
  void close(Connection& c);
  void letGo(int socket, long long now);
  void tendLingering(long long now, bool all = false);
  void signedOn(Connection& c);
  void keepToAccountShare(const Connection& c, long long now);
  // Timed waits and deadlines (tll_timers.cpp).
  void runTimers(long long now);
  void expire(long long now);
  // The hand-off to the workers and back (tll_handoff.cpp).
  void startWorkers();
  void startRequest(Connection& c, long long now);
  void takeTurn(Connection& c, long long now);
  void beginCheck(Connection& c, long long now);
  void dispatch();
  // Applies a request's outcome: closes the connection (false) or waits for the next.
  [[nodiscard]] bool afterRequest(Connection& c, long long now);
  void handBack(long long now);
  // Notes the sign-ons parked behind an attempt that ended without a failure, for
  // wakeParked (SignOnHistory::ended names them).
  void attemptEnded(const std::optional<signon::SignOnHistory::Parked>& parked);
  void wakeParked(long long now);
  signon::SignOnHistory::Standing standingOf(const Connection& c, long long now) const;

  int epoll_ = -1;
  int wake_ = -1;
  Listener listener_;
  ConnectionTable table_;
  HandOff handOff_;
  signon::TimerHeap<TimerKey> timers_;
  std::vector<Lingering> lingering_;
};

}  // namespace tlld::server_internal
