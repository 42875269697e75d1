#include "loginsvc/tll_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <queue>
#include <tuple>
#include <vector>

#include "loginsvc/tll_console.h"
#include "loginsvc/tll_fair_queue.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_requests.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "loginsvc/tll_throttle.h"

namespace tlld {
namespace {

// How often the event thread looks for connections whose deadline has passed; the
// deadlines are whole seconds, so a tenth of a second late is on time.
constexpr long long kScanIntervalMs = 100;

// How long a connection that has not signed on keeps its place against a newcomer of
// an address that would then hold as many, or against a terminal of its own address
// waiting for a place: a terminal sends its request within a second or two of its
// connect, and all of it at once.
constexpr long long kSignOnMomentMs = 2000;

// Where a connection is between its requests.
enum class Phase {
  kHeld,    // waiting, unread, for its address's turn to be served (MaxConnectionsPerAddress)
  kIdle,    // waiting for the first byte of a request header
  kHeader,  // reading the rest of the header
  kData,    // reading an authentication's data
  kTurn,    // a sign-on waiting for the turn of its address and account (SignOnHistory)
  kQueued,  // a sign-on waiting for a free worker (SignOnQueue)
  kWork,    // with a worker
  kAnswer,  // a failed sign-on's answer waiting for PAM's failure delay
};

// Phases of a sign-on that waits to be served: for its turn or a worker.
bool waitsToBeServed(Phase p) { return p == Phase::kTurn || p == Phase::kQueued; }

// Phases in which the connection is not read: only its going away is watched for.
bool waitsUnread(Phase p) {
  return p == Phase::kHeld || p == Phase::kTurn || p == Phase::kQueued || p == Phase::kAnswer;
}

struct Connection {
  explicit Connection(std::uint64_t id) : id(id) {}
  ~Connection() { explicit_bzero(data, sizeof data); }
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
  std::uint8_t header[kRequestHeaderSize] = {};
  std::size_t headerBytes = 0;
  RequestHeader request;
  std::uint8_t data[kMaxAuthDataLength] = {};
  std::size_t dataBytes = 0;
  std::string account;        // the account the sign-on with the workers names
  SignOnHistory::Standing standing = SignOnHistory::Standing::kNew;  // its queue
  Outcome outcome;            // set by the worker
  HeldAnswer held;            // a failed password's answer, until answerAtMs
  long long answerAtMs = 0;
  long long turnAtMs = 0;     // a sign-on in kTurn waits until then
};

// An ERROR reply from the event thread, which never waits for a terminal to read.
void answerError(int socket, int code, const char* text) {
  ReplyBatch reply;
  reply.error(code, text);
  reply.send(socket, false);
}

// What one look at a connection that is not being read finds, without reading.
enum class Peer { kThere, kHalfClosed, kGone };
Peer lookAtPeer(int socket) {
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Peer::kHalfClosed;  // no more requests; the answer may still be read
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Peer::kGone;
  return Peer::kThere;
}

// Connections the workers hand back to the event thread.
class ConnectionQueue {
 public:
  // True when the queue was empty before `c`.
  bool pushWasEmpty(Connection* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(c);
    return items_.size() == 1;
  }
  std::deque<Connection*> takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Connection*> all;
    all.swap(items_);
    return all;
  }

 private:
  std::mutex mutex_;
  std::deque<Connection*> items_;
};

SignOnHistory::Policy historyPolicy(const ConnectionLimits& limits) {
  SignOnHistory::Policy policy;
  policy.failuresBeforeDelay = limits.failuresBeforeDelay;
  return policy;
}

// A timed wait of a connection: its turn (kTurn) or its held answer (kAnswer).
struct Timer {
  long long atMs;
  std::uint64_t id;
  Phase phase;
  bool operator>(const Timer& o) const { return atMs > o.atMs; }
};

// What the service holds of one client address.
struct AddressSlots {
  int connections = 0;
  int notSignedOn = 0;             // of those, connections with no sign-on yet
  int places = 0;                  // of those, connections that hold one of its places
  std::deque<std::uint64_t> held;  // connections waiting for the address's turn (kHeld)
  std::vector<std::uint64_t> members;  // all of its connections
};

// Whether a connection holds one of its address's places (MaxConnectionsPerAddress):
// one that signed on, and one whose request is being read. A connection that has not
// proved a password holds none while it only waits (after its connect, or after an
// announce's answer), nor while its sign-on waits for its turn, a worker or its
// failure delay: a terminal behind the same router needs the place meanwhile.
bool holdsPlace(const Connection& c) {
  if (c.phase == Phase::kHeld) return false;
  return c.signedOn || c.phase == Phase::kHeader || c.phase == Phase::kData;
}

class Server {
 public:
  explicit Server(int listenSocket)
      : listen_(listenSocket), history_(historyPolicy(tllSettings().limits)) {}
  [[noreturn]] void run();

 private:
  static constexpr std::uint64_t kListenTag = 0;
  static constexpr std::uint64_t kWakeTag = 1;

  void startWorkers();
  void workerLoop();
  void watch(const Connection& c, int op = EPOLL_CTL_MOD);
  void acceptConnections(long long now);
  bool admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now);
  bool makeRoom(std::uint32_t address, long long now);
  void onEvent(Connection& c, long long now);
  void readRequest(Connection& c, long long now);
  void startRequest(Connection& c, long long now);
  void takeTurn(Connection& c, long long now);
  void dispatch();
  // Applies a request's outcome: closes the connection (false) or waits for the next.
  bool afterRequest(Connection& c, long long now);
  void handBack(long long now);
  void runTimers(long long now);
  void expire(long long now);
  void endWait(Connection& c, int waitedSeconds);
  void waitFor(Connection& c, Phase phase, long long now);
  void setPhase(Connection& c, Phase phase);
  void servePlaces(std::uint32_t address, long long now);
  void serveFreedPlaces(long long now);
  void refuseHeld(Connection& c);
  SignOnHistory::Standing standingOf(const Connection& c, long long now) const;
  void refuse(int socket, std::uint32_t address, const std::string& client);
  void close(Connection& c);
  void signedOn(Connection& c);
  Connection* find(std::uint64_t id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
  }
  int notSignedOnAt(std::uint32_t address) const {
    const auto it = slots_.find(address);
    return it == slots_.end() ? 0 : it->second.notSignedOn;
  }
  int notSignedOnInNetwork(std::uint32_t address) const {
    const auto it = networks_.find(address >> 8);
    return it == networks_.end() ? 0 : it->second;
  }
  void countNotSignedOn(std::uint32_t address, int change);
  void logSummaries(long long now);

  const int listen_;
  int epoll_ = -1;
  int wake_ = -1;
  bool acceptPaused_ = false;
  long long acceptResumeMs = 0;
  std::uint64_t nextId_ = 2;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::uint32_t, AddressSlots> slots_;
  // Connections with no sign-on yet by /24 network.
  std::unordered_map<std::uint32_t, int> networks_;
  SignOnHistory history_;
  std::unique_ptr<SignOnQueue<std::uint64_t>> queue_;
  WorkQueue<Connection*> work_;
  ConnectionQueue finished_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  // Addresses that gave a place back while connections of theirs wait for one.
  std::vector<std::uint32_t> placesFreed_;
  bool servingPlaces_ = false;
};

void Server::watch(const Connection& c, int op) {
  epoll_event e{};
  // A connection that is not read is watched only for its terminal going away; a
  // connection with a worker is not watched at all.
  e.events = waitsUnread(c.phase) ? EPOLLRDHUP | EPOLLONESHOT : EPOLLIN | EPOLLONESHOT;
  e.data.u64 = c.id;
  ::epoll_ctl(epoll_, op, c.state.record.socket, &e);
}

void Server::startWorkers() {
  int started = 0;
  for (int i = 0; i < tllSettings().limits.workerThreads; ++i) {
    try {
      std::thread([this] { workerLoop(); }).detach();
      ++started;
    } catch (const std::exception&) {
      tllLog(TLL7116, -1);
    }
  }
  if (started == 0) tllExit(kExitStartup);
  queue_ = std::make_unique<SignOnQueue<std::uint64_t>>(started);
}

void Server::workerLoop() {
  for (;;) {
    Connection* c = work_.pop();
    if (lookAtPeer(c->state.record.socket) == Peer::kGone) {
      // The terminal left while its sign-on waited: no password check for nobody.
      c->outcome = Outcome{kErrSystem, true};
    } else {
      // PAM's delay after a wrong password is waited on the event thread's clock, not
      // in this worker: a flood of wrong passwords must not take the workers that
      // other terminals' sign-ons need.
      c->outcome = handleRequest(c->state, c->request, c->data, true, &c->held);
    }
    explicit_bzero(c->data, sizeof c->data);
    if (finished_.pushWasEmpty(c)) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
  }
}

void Server::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    tllReportCallFailure(epoll_ < 0 ? "epoll_create1" : "eventfd", "acceptLoop", errno);
    tllExit(kExitAccept);
  }
  ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK);
  // Accepted sockets inherit both options from the listening socket (on Linux), so
  // they are set once here. Each request's replies are one write; without TCP_NODELAY
  // a write after an unacknowledged one would wait for the terminal's delayed
  // acknowledgement. Sends block for at most the wait's length, so a terminal that
  // stops reading cannot hold a worker.
  const int one = 1;
  ::setsockopt(listen_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int timeout = tllSettings().options.timeoutSeconds;
  const timeval sendWait{timeout > 0 ? timeout : 1, 0};
  ::setsockopt(listen_, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
  for (const auto& [fd, tag] : {std::pair{listen_, kListenTag}, std::pair{wake_, kWakeTag}}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }
  startWorkers();

  const long long summaryEveryMs = 1000;
  long long nextScan = tllMonotonicMs();
  long long nextSummary = nextScan + summaryEveryMs;
  epoll_event events[64];
  for (;;) {
    long long now = tllMonotonicMs();
    const int wait = static_cast<int>(nextScan > now ? nextScan - now : 0);
    const int n = ::epoll_wait(epoll_, events, 64, wait);
    now = tllMonotonicMs();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        acceptConnections(now);
      } else if (tag == kWakeTag) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
        handBack(now);
      } else if (Connection* c = find(tag)) {
        onEvent(*c, now);
      }
    }
    serveFreedPlaces(now);
    if (now >= nextScan) {
      runTimers(now);
      expire(now);
      serveFreedPlaces(now);
      if (acceptPaused_ && now >= acceptResumeMs) {
        acceptPaused_ = false;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kListenTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &e);
      }
      nextScan = now + kScanIntervalMs;
    }
    if (now >= nextSummary) {
      // The console follows a turnover from outside within a second, logged or not.
      tllCheckConsole();
      logSummaries(now);
      nextSummary = now + summaryEveryMs;
    }
  }
}

void Server::acceptConnections(long long now) {
  // A bounded batch per wake-up, so a burst of connections cannot starve the
  // terminals already connected.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in client{};
    socklen_t len = sizeof client;
    const int s = ::accept4(listen_, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors: stop accepting for a moment instead of spinning on a
      // listening socket that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
        acceptPaused_ = true;
        acceptResumeMs = now + kScanIntervalMs;
        return;
      }
      // A connection reset before it was accepted is a passing condition; only a
      // broken listening socket ends the service.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      tllLog(TLL7005);
      tllExit(kExitAccept);
    }
    client.sin_family = AF_INET;
    if (!admit(s, client, ntohl(client.sin_addr.s_addr), now)) continue;
  }
}

void Server::refuse(int socket, std::uint32_t address, const std::string& client) {
  {
    RefusalScope scope(address);
    answerError(socket, kErrSystem, nullptr);
  }
  ::close(socket);
  if (tllSettings().options.logConnections) tllLog(TLL7045, client.c_str(), 0);
}

void Server::countNotSignedOn(std::uint32_t address, int change) {
  slots_[address].notSignedOn += change;
  int& network = networks_[address >> 8];
  network += change;
  if (network <= 0) networks_.erase(address >> 8);
}

bool Server::admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now) {
  const ServiceSettings& settings = tllSettings();
  ConnectionRecord record{socket, client};
  const std::string text = clientText(record);
  {
    RefusalScope scope(address);
    const int total = static_cast<int>(connections_.size()) + 1;
    if (socket > kMaxSocketNumber) {
      tllLog(TLL7044, socket, kMaxSocketNumber);
    } else if (total > settings.limits.maxConnections && !makeRoom(address, now)) {
      tllLog(TLL7161, total, settings.limits.maxConnections);
    } else {
      auto* c = new (std::nothrow) Connection(nextId_);
      if (c == nullptr) {
        tllLog(TLL7004);
        tllExit(kExitNoMemory);
      }
      connections_.emplace(nextId_++, c);
      AddressSlots& slots = slots_[address];
      ++slots.connections;
      slots.members.push_back(c->id);
      countNotSignedOn(address, 1);
      c->state.record = record;
      c->state.address = address;
      c->state.client = text;
      c->acceptedMs = now;
      c->endOfLifeMs = now + settings.limits.lifetimeSeconds * 1000LL;
      // Every connection takes its turn for one of its address's places, unread until
      // it has one: terminals behind one router are taken one after the other.
      c->waitStartMs = now;
      slots.held.push_back(c->id);
      watch(*c, EPOLL_CTL_ADD);
      servePlaces(address, now);
      // With a wait of 0 only a request already there is read.
      if (c->phase == Phase::kIdle && settings.options.timeoutSeconds == 0) readRequest(*c, now);
      return true;
    }
  }
  refuse(socket, address, text);
  return false;
}

bool Server::makeRoom(std::uint32_t address, long long now) {
  // A full table takes a new terminal in place of a connection that has not signed on
  // and is not with a worker: one of the address that holds the most such connections
  // (then of the network that does), the oldest of those, so that a terminal alone at
  // its address is the last to go. The newcomer's address must hold fewer than the
  // other, and when it would then hold as many, the other's connection must have had
  // its moment to sign on: a crowd of addresses that each hold as many does not push
  // its connections round in a ring, and a terminal that takes a second to send its
  // request keeps its place against one that has just come. Before all that, a
  // connection whose address (or sign-on) failed last time gives way to a newcomer
  // whose address did not: standing lost by failing holds no place.
  using Standing = SignOnHistory::Standing;
  const int newcomer = notSignedOnAt(address);
  const bool newcomerFails = history_.standing(address, now) == Standing::kFailing;
  Connection* victim = nullptr;
  auto fails = [&](const Connection& c) { return standingOf(c, now) == Standing::kFailing; };
  auto key = [&](const Connection& c) {
    return std::tuple(fails(c), notSignedOnAt(c.state.address),
                      notSignedOnInNetwork(c.state.address), -c.acceptedMs,
                      -static_cast<long long>(c.id));
  };
  for (const auto& [id, c] : connections_) {
    if (c->signedOn || c->phase == Phase::kWork) continue;
    const int holds = notSignedOnAt(c->state.address);
    const bool outranked = !newcomerFails && fails(*c);
    if (!outranked && (holds <= newcomer ||
                       (holds == newcomer + 1 && now - c->acceptedMs < kSignOnMomentMs)))
      continue;
    if (victim == nullptr || key(*c) > key(*victim)) victim = c.get();
  }
  if (victim == nullptr) return false;
  endWait(*victim, 0);
  return true;
}

void Server::waitFor(Connection& c, Phase phase, long long now) {
  setPhase(c, phase);
  c.waitStartMs = now;
}

void Server::setPhase(Connection& c, Phase phase) {
  const bool held = holdsPlace(c);
  c.phase = phase;
  if (held == holdsPlace(c)) return;
  AddressSlots& slots = slots_[c.state.address];
  slots.places += held ? -1 : 1;
  if (!held) c.placeSinceMs = tllMonotonicMs();
  // A place given back goes to the address's next waiting connection (once this pass
  // over the events is done, so no connection is ended under its caller).
  if (held && !slots.held.empty()) placesFreed_.push_back(c.state.address);
}

// Gives the address's waiting connections the places it has free, in the order they
// came. When all are taken, a connection of the address that has not signed on and
// has held its place for a moment without a sign-on to show (it waits, announces over
// and over, or sends a byte at a time) gives its place up, the longest held first: a
// stranger holds no place a terminal behind the same router needs.
void Server::servePlaces(std::uint32_t address, long long now) {
  if (servingPlaces_) return;
  servingPlaces_ = true;
  const int most = tllSettings().limits.maxConnectionsPerAddress;
  for (;;) {
    const auto it = slots_.find(address);
    if (it == slots_.end() || it->second.held.empty()) break;
    AddressSlots& slots = it->second;
    if (slots.places >= most) {
      Connection* idle = nullptr;
      for (const std::uint64_t id : slots.members) {
        Connection* o = find(id);
        if (o == nullptr || !holdsPlace(*o) || o->signedOn || now - o->placeSinceMs < kSignOnMomentMs)
          continue;
        if (idle == nullptr || o->placeSinceMs < idle->placeSinceMs) idle = o;
      }
      if (idle == nullptr) break;
      endWait(*idle, static_cast<int>((now - idle->waitStartMs) / 1000));
      continue;
    }
    Connection* next = find(slots.held.front());
    slots.held.pop_front();
    if (next == nullptr) continue;
    waitFor(*next, Phase::kIdle, now);
    watch(*next);
  }
  servingPlaces_ = false;
}

// A connection that waited for a place as long as it may: the terminal is told (ERROR
// 1) and the log says so, summed up with the others.
void Server::refuseHeld(Connection& c) {
  {
    RefusalScope scope(c.state.address);
    tllLog(TLL7162, c.state.client.c_str(), tllSettings().limits.maxConnectionsPerAddress);
    answerError(c.state.record.socket, kErrSystem, nullptr);
  }
  close(c);
}

SignOnHistory::Standing Server::standingOf(const Connection& c, long long now) const {
  // A terminal that shut its side before its answer stands with those that failed:
  // it is answered, but after everyone else.
  if (c.halfClosed) return SignOnHistory::Standing::kFailing;
  return history_.standing(c.state.address, c.account, now);
}

void Server::onEvent(Connection& c, long long now) {
  if (c.phase == Phase::kWork) return;
  // Not read: the event says the terminal shut or reset its side. One that only shut
  // its sending side still gets the answer to what it sent.
  if (waitsUnread(c.phase)) {
    switch (lookAtPeer(c.state.record.socket)) {
      case Peer::kGone:
        close(c);
        return;
      case Peer::kHalfClosed:
        c.halfClosed = true;  // not watched again: what it sent is all there is
        return;
      case Peer::kThere:
        watch(c);
        return;
    }
  }
  readRequest(c, now);
}

void Server::readRequest(Connection& c, long long now) {
  const int socket = c.state.record.socket;
  for (;;) {
    std::uint8_t* into = nullptr;
    std::size_t want = 0;
    switch (c.phase) {
      case Phase::kIdle:
      case Phase::kHeader:
        into = c.header + c.headerBytes;
        want = kRequestHeaderSize - c.headerBytes;
        break;
      case Phase::kData:
        into = c.data + c.dataBytes;
        want = c.request.dataLength - c.dataBytes;
        break;
      default:
        return;
    }
    const ssize_t n = ::recv(socket, into, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      const int e = errno;
      RefusalScope scope(c.state.address);
      tllLog(TLL7008, e);
      answerError(socket, kErrSystem, std::strerror(e));
      close(c);
      return;
    }
    if (n == 0) {
      // The terminal closed. A request cut short is answered as one that did not
      // arrive in time.
      if (c.phase == Phase::kHeader || c.phase == Phase::kData) {
        RefusalScope scope(c.state.address);
        tllLog(TLL7009);
        answerError(socket, kErrInvalidLength, nullptr);
      }
      close(c);
      return;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    switch (c.phase) {
      case Phase::kIdle:
        // The read of a request has its own deadline from its first byte on.
        waitFor(c, Phase::kHeader, now);
        [[fallthrough]];
      case Phase::kHeader:
        c.headerBytes += got;
        if (c.headerBytes == kRequestHeaderSize) {
          c.request = parseRequestHeader(c.header);
          if (wantsData(c.request)) {
            c.dataBytes = 0;
            waitFor(c, Phase::kData, now);
          } else {
            // Announces and refusals need no account service and cannot block: they
            // are answered here, without the trip to a worker and back.
            c.outcome = handleRequest(c.state, c.request, nullptr, false);
            if (!afterRequest(c, now)) return;
            // The terminal rarely sends before it has the answer; re-arming reports
            // at once whatever it did send.
            watch(c);
            return;
          }
        }
        break;
      case Phase::kData:
        c.dataBytes += got;
        if (c.dataBytes == c.request.dataLength) {
          startRequest(c, now);
          return;
        }
        break;
      default:
        return;
    }
  }
  watch(c);
}

void Server::startRequest(Connection& c, long long now) {
  c.account = requestAccount(c.state, c.request, c.data);
  takeTurn(c, now);
  // Not read while it waits; a terminal that goes away meanwhile is seen at once.
  if (c.phase != Phase::kWork) watch(c);
}

void Server::takeTurn(Connection& c, long long now) {
  // An account that failed too often from this address waits there, holding no worker.
  if (const long long turn = history_.turn(c.state.address, c.account, now); turn > now) {
    setPhase(c, Phase::kTurn);
    c.turnAtMs = turn;
    timers_.push({turn, c.id, Phase::kTurn});
    return;
  }
  setPhase(c, Phase::kQueued);
  queue_->push(c.state.address, standingOf(c, now), c.id);
  dispatch();
}

void Server::dispatch() {
  const long long now = tllMonotonicMs();
  auto standing = [&](std::uint32_t, std::uint64_t id) { return standingOf(*find(id), now); };
  auto live = [&](std::uint64_t id) {
    const Connection* c = find(id);
    return c != nullptr && c->phase == Phase::kQueued;
  };
  while (auto taken = queue_->next(standing, live)) {
    Connection* c = find(taken->request);
    setPhase(*c, Phase::kWork);
    c->standing = taken->standing;
    work_.push(c);
  }
}

bool Server::afterRequest(Connection& c, long long now) {
  const Outcome& o = c.outcome;
  if (o.close) {
    close(c);
    return false;
  }
  // Data a request left unread (an announce's, an authentication's of a length out of
  // range) is read as the next request's header, as the protocol has it.
  c.headerBytes = 0;
  waitFor(c, Phase::kIdle, now);
  return true;
}

void Server::signedOn(Connection& c) {
  if (c.signedOn) return;
  const bool held = holdsPlace(c);
  c.signedOn = true;
  if (!held) ++slots_[c.state.address].places;
  countNotSignedOn(c.state.address, -1);
}

void Server::handBack(long long now) {
  const std::deque<Connection*> finished = finished_.takeAll();
  for (Connection* c : finished) {
    queue_->done(c->standing);
    if (c->outcome.result == 0) {
      history_.succeeded(c->state.address, c->account, now);
      signedOn(*c);
    } else if (c->outcome.result == kErrBadUserOrPassword) {
      history_.failed(c->state.address, c->account, now);
    }
    if (c->held.delayUs > 0) {
      c->answerAtMs = now + static_cast<long long>(c->held.delayUs / 1000);
      setPhase(*c, Phase::kAnswer);
      timers_.push({c->answerAtMs, c->id, Phase::kAnswer});
      watch(*c);
    } else {
      // The answer goes out from here, once the sign-on's place and standing are
      // counted: a terminal that has its answer never finds a stranger of its address
      // in the place it signed on for. It is small and the socket takes it at once.
      c->outcome = sendHeldAnswer(c->state, c->outcome, c->held, false);
      if (afterRequest(*c, now)) watch(*c);
    }
  }
  if (!finished.empty()) dispatch();
}

void Server::runTimers(long long now) {
  while (!timers_.empty() && timers_.top().atMs <= now) {
    const Timer t = timers_.top();
    timers_.pop();
    Connection* c = find(t.id);
    if (c == nullptr || c->phase != t.phase) continue;
    if (t.phase == Phase::kTurn && c->turnAtMs == t.atMs) {
      takeTurn(*c, now);
      if (c->phase == Phase::kWork) continue;
      watch(*c);
    } else if (t.phase == Phase::kAnswer && c->answerAtMs == t.atMs) {
      // The event thread never waits for a terminal to read: a failure's answer is
      // small, and a terminal that cannot take it is let go.
      c->outcome = sendHeldAnswer(c->state, c->outcome, c->held, false);
      if (afterRequest(*c, now)) watch(*c);
    }
  }
}

void Server::expire(long long now) {
  const ServiceSettings& settings = tllSettings();
  const int capacity = settings.limits.maxConnections;
  const long long wait =
      waitUnderLoad(settings.options.timeoutSeconds * 1000LL, connections_.size(), capacity);
  // Past half full, a connection that has not signed on keeps its place for no longer
  // than the wait from its connect, whatever it sent: an announce is not a sign-on.
  const bool underLoad = connections_.size() * 2 > static_cast<std::size_t>(capacity);
  std::vector<Connection*> ended;
  std::vector<std::uint32_t> waiting;  // addresses with connections waiting for a place
  for (auto& [id, c] : connections_) {
    if (c->phase == Phase::kHeld && (waiting.empty() || waiting.back() != c->state.address))
      waiting.push_back(c->state.address);
    if (c->phase == Phase::kWork || c->phase == Phase::kAnswer) continue;
    if (now >= c->endOfLifeMs) {
      ended.push_back(c.get());
    } else if (c->phase == Phase::kTurn || c->phase == Phase::kQueued) {
      continue;
    } else if (now >= c->waitStartMs + wait ||
               (underLoad && !c->signedOn && now >= c->acceptedMs + wait)) {
      ended.push_back(c.get());
    }
  }
  for (Connection* c : ended) {
    if (now >= c->endOfLifeMs) {
      RefusalScope scope(c->state.address);
      tllLog(TLL7164, c->state.client.c_str(), settings.limits.lifetimeSeconds);
      // A sign-on still waiting to be served is told it will not be.
      if (waitsToBeServed(c->phase)) answerError(c->state.record.socket, kErrSystem, nullptr);
      close(*c);
    } else {
      endWait(*c, static_cast<int>((wait + 999) / 1000));
    }
  }
  // Places that strangers hold past their moment go to the terminals waiting for them.
  std::sort(waiting.begin(), waiting.end());
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  for (const std::uint32_t address : waiting) servePlaces(address, now);
}

// Ends a connection whose wait ran out, or that made room for another: a request cut
// short is answered as one that did not arrive in time, a sign-on that made room is
// logged (and told, unless its failure's delay runs), a wait for a request ends
// silently.
void Server::endWait(Connection& c, int waitedSeconds) {
  if (c.phase == Phase::kHeld) {
    refuseHeld(c);
    return;
  }
  {
    RefusalScope scope(c.state.address);
    if (c.phase == Phase::kHeader || c.phase == Phase::kData) {
      tllLog(TLL7009);
      answerError(c.state.record.socket, kErrInvalidLength, nullptr);
    } else if (waitsToBeServed(c.phase) || c.phase == Phase::kAnswer) {
      // A sign-on that gives its connection up to a newcomer of a full table. One that
      // waited to be served is told so (ERROR 1); a failure's answer is not sent before
      // its delay is over, so a guesser gains no time by filling the table. The log
      // says it either way.
      tllLog(TLL7161, static_cast<int>(connections_.size()), tllSettings().limits.maxConnections);
      if (c.phase != Phase::kAnswer) answerError(c.state.record.socket, kErrSystem, nullptr);
    } else if (c.phase == Phase::kIdle && tllSettings().options.logConnections) {
      tllLog(TLL7042, c.state.client.c_str(), waitedSeconds);
    }
  }
  close(c);
}

void Server::close(Connection& c) {
  const std::string client = c.state.client;
  const std::uint32_t address = c.state.address;
  ::close(c.state.record.socket);  // also leaves the epoll set
  if (tllSettings().options.logConnections) tllLog(TLL7045, client.c_str(), 0);
  if (!c.signedOn) countNotSignedOn(address, -1);
  const bool wasHeld = c.phase == Phase::kHeld;
  const bool hadPlace = holdsPlace(c);
  const std::uint64_t id = c.id;
  connections_.erase(id);
  const auto it = slots_.find(address);
  if (it == slots_.end()) return;
  AddressSlots& slots = it->second;
  if (wasHeld) std::erase(slots.held, id);
  std::erase(slots.members, id);
  if (hadPlace) --slots.places;
  if (--slots.connections <= 0) {
    slots_.erase(it);
    return;
  }
  // The address's next connection waiting for its turn is served.
  if (hadPlace && !slots.held.empty()) placesFreed_.push_back(address);
}

void Server::serveFreedPlaces(long long now) {
  std::vector<std::uint32_t> freed;
  freed.swap(placesFreed_);
  for (const std::uint32_t address : freed) servePlaces(address, now);
}

void Server::logSummaries(long long now) {
  RefusalLog* log = tllRefusalLog();
  if (log == nullptr) return;
  if (const auto s = log->takeEnded(now))
    tllLog(TLL7165, s->top.c_str(), s->count, log->intervalSeconds(), s->accounts.c_str(),
           s->clients.c_str(), s->kinds.c_str());
}

}  // namespace

std::string clientText(const ConnectionRecord& record) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &record.client.sin_addr, text, sizeof text);
  return text;
}

int createListenSocket(int port) {
  const int s = tllSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    tllLog(TLL7034, errno);
    std::_Exit(-2);
  }
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    tllLog(TLL7035, errno);
    std::_Exit(-2);
  }
  return s;
}

int listenBacklog() {
  int backlog = SOMAXCONN;
  if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int value = 0;
    if (std::fscanf(f, "%d", &value) == 1 && value > 0) backlog = value;
    std::fclose(f);
  }
  return backlog;
}

void acceptLoop(int listenSocket) {
  static Server server(listenSocket);
  server.run();
}

}  // namespace tlld
