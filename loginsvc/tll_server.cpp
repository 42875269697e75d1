#include "loginsvc/tll_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <unordered_set>
#include <vector>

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

// Where a connection is between its requests.
enum class Phase {
  kIdle,    // waiting for the first byte of a request header
  kHeader,  // reading the rest of the header
  kData,    // reading an authentication's data
  kDrain,   // skipping the data of a request that did not use it
  kBusy,    // waiting for its turn or with a worker, or its answer waiting for PAM's
            // failure delay
};

struct Connection {
  explicit Connection(std::uint64_t id) : id(id) {}
  ~Connection() { explicit_bzero(data, sizeof data); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::uint64_t id;
  ConnectionState state;
  long long endOfLifeMs = 0;
  long long waitStartMs = 0;  // of the current wait or read
  Phase phase = Phase::kIdle;
  bool requested = false;     // has sent a whole request
  std::uint8_t header[kRequestHeaderSize] = {};
  std::size_t headerBytes = 0;
  RequestHeader request;
  std::uint8_t data[kMaxAuthDataLength] = {};
  std::size_t dataBytes = 0;
  std::size_t drainLeft = 0;
  Outcome outcome;  // set by the worker
  HeldAnswer held;  // a failed password's answer, until answerAtMs
  long long answerAtMs = 0;
  long long turnAtMs = 0;  // a sign-on from a delayed address waits until then
};

// An ERROR reply from the event thread, which never waits for a terminal to read.
void answerError(int socket, int code, const char* text) {
  ReplyBatch reply;
  reply.error(code, text);
  reply.send(socket, false);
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

AddressThrottle::Policy throttlePolicy(const ConnectionLimits& limits) {
  AddressThrottle::Policy policy;
  policy.failuresBeforeDelay = limits.failuresBeforeDelay;
  return policy;
}

class Server {
 public:
  explicit Server(int listenSocket)
      : listen_(listenSocket), throttle_(throttlePolicy(tllSettings().limits)) {}
  [[noreturn]] void run();

 private:
  static constexpr std::uint64_t kListenTag = 0;
  static constexpr std::uint64_t kWakeTag = 1;

  void startWorkers();
  void workerLoop();
  void watch(int socket, std::uint64_t tag, int op);
  void acceptConnections(long long now);
  bool admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now);
  bool makeRoom();
  void readRequest(Connection& c, long long now);
  void startRequest(Connection& c, long long now);
  // Applies a request's outcome: closes the connection (false) or waits for the next.
  bool afterRequest(Connection& c, long long now);
  void handBack(long long now);
  void answerDelayed(long long now);
  bool tryStart(Connection& c, long long now);
  void giveTurns(long long now);
  void expire(long long now);
  void endWait(Connection& c, int waitedSeconds);
  void waitFor(Connection& c, Phase phase, long long now);
  void refuse(int socket, std::uint32_t address, const std::string& client);
  void close(Connection& c);
  void logSummaries(long long now);

  const int listen_;
  int epoll_ = -1;
  int wake_ = -1;
  bool acceptPaused_ = false;
  long long acceptResumeMs = 0;
  std::uint64_t nextId_ = 2;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::uint32_t, int> perAddress_;
  FairQueue<Connection*> work_;
  ConnectionQueue finished_;
  // Connections whose answer waits for PAM's failure delay; still counted against the
  // bounds, and not read until answered.
  std::vector<Connection*> delayed_;
  // Requests waiting for their turn: their address has one at the workers, or failed
  // too many passwords. Not read meanwhile, and still counted against the bounds.
  AddressThrottle throttle_;
  std::vector<Connection*> waitingTurn_;
  // Addresses with a request at the workers.
  std::unordered_set<std::uint32_t> inWork_;
};

void Server::watch(int socket, std::uint64_t tag, int op) {
  epoll_event e{};
  e.events = tag == kListenTag || tag == kWakeTag ? EPOLLIN : EPOLLIN | EPOLLONESHOT;
  e.data.u64 = tag;
  ::epoll_ctl(epoll_, op, socket, &e);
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
}

void Server::workerLoop() {
  for (;;) {
    Connection* c = work_.pop();
    // PAM's delay after a wrong password is waited on the event thread's clock, not
    // in this worker: a flood of wrong passwords must not take the workers that other
    // terminals' sign-ons need.
    c->outcome = handleRequest(c->state, c->request, c->data, true, &c->held);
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
  watch(listen_, kListenTag, EPOLL_CTL_ADD);
  watch(wake_, kWakeTag, EPOLL_CTL_ADD);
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
      } else if (auto it = connections_.find(tag); it != connections_.end()) {
        readRequest(*it->second, now);
      }
    }
    if (now >= nextScan) {
      answerDelayed(now);
      giveTurns(now);
      expire(now);
      if (acceptPaused_ && now >= acceptResumeMs) {
        acceptPaused_ = false;
        watch(listen_, kListenTag, EPOLL_CTL_ADD);
      }
      nextScan = now + kScanIntervalMs;
    }
    if (now >= nextSummary) {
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

bool Server::admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now) {
  const ServiceSettings& settings = tllSettings();
  ConnectionRecord record{socket, client};
  const std::string text = clientText(record);
  {
    RefusalScope scope(address);
    const int total = static_cast<int>(connections_.size()) + 1;
    const auto held = perAddress_.find(address);
    const int fromAddress = held != perAddress_.end() ? held->second : 0;
    if (socket > kMaxSocketNumber) {
      tllLog(TLL7044, socket, kMaxSocketNumber);
    } else if (fromAddress >= settings.limits.maxConnectionsPerAddress) {
      tllLog(TLL7162, text.c_str(), fromAddress);
    } else if (total > settings.limits.maxConnections && !makeRoom()) {
      tllLog(TLL7161, total, settings.limits.maxConnections);
    } else {
      auto* c = new (std::nothrow) Connection(nextId_);
      if (c == nullptr) {
        tllLog(TLL7004);
        tllExit(kExitNoMemory);
      }
      connections_.emplace(nextId_++, c);
      ++perAddress_[address];
      c->state.record = record;
      c->state.address = address;
      c->state.client = text;
      c->endOfLifeMs = now + settings.limits.lifetimeSeconds * 1000LL;
      watch(socket, c->id, EPOLL_CTL_ADD);
      waitFor(*c, Phase::kIdle, now);
      // With a wait of 0 only a request already there is read.
      if (settings.options.timeoutSeconds == 0) readRequest(*c, now);
      return true;
    }
  }
  refuse(socket, address, text);
  return false;
}

bool Server::makeRoom() {
  // A full table takes a new terminal in place of a connection that has not sent a
  // whole request: one of the address that holds the most connections, the oldest of
  // those, so that a terminal alone at its address is the last to go.
  Connection* victim = nullptr;
  int victimHolds = 0;
  for (const auto& [id, c] : connections_) {
    if (c->requested || c->phase == Phase::kBusy) continue;
    const auto held = perAddress_.find(c->state.address);
    const int holds = held != perAddress_.end() ? held->second : 0;
    if (victim == nullptr || holds > victimHolds || (holds == victimHolds && c->id < victim->id)) {
      victim = c.get();
      victimHolds = holds;
    }
  }
  if (victim == nullptr) return false;
  endWait(*victim, 0);
  return true;
}

void Server::waitFor(Connection& c, Phase phase, long long now) {
  c.phase = phase;
  c.waitStartMs = now;
}

void Server::readRequest(Connection& c, long long now) {
  if (c.phase == Phase::kBusy) return;
  const int socket = c.state.record.socket;
  for (;;) {
    std::uint8_t sink[512];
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
      case Phase::kDrain:
        into = sink;
        want = c.drainLeft < sizeof sink ? c.drainLeft : sizeof sink;
        break;
      case Phase::kBusy:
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
            c.requested = true;
            c.outcome = handleRequest(c.state, c.request, nullptr, false);
            if (!afterRequest(c, now)) return;
            // The terminal rarely sends before it has the answer; re-arming reports
            // at once whatever it did send.
            watch(socket, c.id, EPOLL_CTL_MOD);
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
      case Phase::kDrain:
        c.drainLeft -= got;
        if (c.drainLeft == 0) {
          c.headerBytes = 0;
          waitFor(c, Phase::kIdle, now);
        }
        break;
      case Phase::kBusy:
        return;
    }
  }
  watch(socket, c.id, EPOLL_CTL_MOD);
}

void Server::startRequest(Connection& c, long long now) {
  c.phase = Phase::kBusy;
  c.requested = true;
  c.turnAtMs = now;
  if (!tryStart(c, now)) waitingTurn_.push_back(&c);
}

bool Server::tryStart(Connection& c, long long now) {
  // One request of an address with the workers at a time: the failures of one are
  // known before the next is checked, and a burst from one address or a few fills
  // the workers' queue with no more than one request each.
  const std::uint32_t address = c.state.address;
  if (now < c.turnAtMs || inWork_.contains(address)) return false;
  if (const long long turn = throttle_.turn(address, now); turn > now) {
    c.turnAtMs = turn;
    return false;
  }
  inWork_.insert(address);
  work_.push(address, &c);
  return true;
}

void Server::giveTurns(long long now) {
  std::vector<Connection*> waiting;
  waiting.swap(waitingTurn_);
  // In the order they came, so each address's requests keep theirs.
  for (Connection* c : waiting) {
    if (now < c->turnAtMs) {
      waitingTurn_.push_back(c);
      continue;
    }
    // A terminal that gave up while it waited costs no password check.
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(c->state.record.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close(*c);
    } else if (!tryStart(*c, now)) {
      waitingTurn_.push_back(c);
    }
  }
}

bool Server::afterRequest(Connection& c, long long now) {
  const Outcome& o = c.outcome;
  if (o.close) {
    close(c);
    return false;
  }
  c.headerBytes = 0;
  if (!o.dataConsumed && c.request.dataLength > 0) {
    c.drainLeft = c.request.dataLength;
    waitFor(c, Phase::kDrain, now);
  } else {
    waitFor(c, Phase::kIdle, now);
  }
  return true;
}

void Server::handBack(long long now) {
  const std::deque<Connection*> finished = finished_.takeAll();
  for (Connection* c : finished) {
    inWork_.erase(c->state.address);
    if (c->outcome.result == kErrBadUserOrPassword) throttle_.failed(c->state.address, now);
    if (c->held.delayUs > 0) {
      c->answerAtMs = now + static_cast<long long>(c->held.delayUs / 1000);
      delayed_.push_back(c);
    } else if (afterRequest(*c, now)) {
      watch(c->state.record.socket, c->id, EPOLL_CTL_MOD);
    }
  }
  if (!finished.empty() && !waitingTurn_.empty()) giveTurns(now);
}

void Server::answerDelayed(long long now) {
  std::vector<Connection*> due;
  std::erase_if(delayed_, [&](Connection* c) {
    if (now < c->answerAtMs) return false;
    due.push_back(c);
    return true;
  });
  for (Connection* c : due) {
    // The event thread never waits for a terminal to read: a failure's answer is small,
    // and a terminal that cannot take it is let go.
    c->outcome = sendHeldAnswer(c->state, c->outcome, c->held, false);
    if (afterRequest(*c, now)) watch(c->state.record.socket, c->id, EPOLL_CTL_MOD);
  }
}

void Server::expire(long long now) {
  const ServiceSettings& settings = tllSettings();
  const long long fullWait = settings.options.timeoutSeconds * 1000LL;
  const long long newWait =
      waitUnderLoad(fullWait, connections_.size(), settings.limits.maxConnections, false);
  const long long knownWait =
      waitUnderLoad(fullWait, connections_.size(), settings.limits.maxConnections, true);
  std::vector<Connection*> ended;
  for (auto& [id, c] : connections_) {
    if (c->phase == Phase::kBusy) continue;
    const long long wait = c->requested ? knownWait : newWait;
    if (now >= c->endOfLifeMs || now >= c->waitStartMs + wait) ended.push_back(c.get());
  }
  for (Connection* c : ended) {
    if (now >= c->endOfLifeMs) {
      RefusalScope scope(c->state.address);
      tllLog(TLL7164, c->state.client.c_str(), settings.limits.lifetimeSeconds);
      close(*c);
    } else {
      const long long wait = c->requested ? knownWait : newWait;
      endWait(*c, static_cast<int>((wait + 999) / 1000));
    }
  }
}

// Ends a connection whose wait ran out, or that made room for another: a request cut
// short is answered as one that did not arrive in time, a wait ends silently.
void Server::endWait(Connection& c, int waitedSeconds) {
  {
    RefusalScope scope(c.state.address);
    if (c.phase == Phase::kHeader || c.phase == Phase::kData) {
      tllLog(TLL7009);
      answerError(c.state.record.socket, kErrInvalidLength, nullptr);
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
  if (auto it = perAddress_.find(address); it != perAddress_.end() && --it->second <= 0)
    perAddress_.erase(it);
  connections_.erase(c.id);
}

void Server::logSummaries(long long now) {
  RefusalLog* log = tllRefusalLog();
  if (log == nullptr) return;
  for (const auto& s : log->takeEnded(now)) {
    in_addr a{htonl(s.address)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    tllLog(TLL7165, text, s.count, log->intervalSeconds(), s.accounts.c_str(), s.clients.c_str());
  }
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
