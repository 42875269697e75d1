#include "loginsvc/tll_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "loginsvc/tll_console.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_requests.h"
#include "loginsvc/tll_server_internal.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "ntshim/bypath/sockets.h"
#include "ntshim/bypath/system_files.h"
#include "ntshim/sysfiles/settings_text.h"

namespace tlld {
namespace server_internal {
namespace {

// How often the event thread looks for connections whose deadline has passed; the
// deadlines are whole seconds, so a tenth of a second late is on time.
constexpr long long kScanIntervalMs = 100;

// Phases in which the connection is not read: only its going away is watched for.
bool waitsUnread(Phase p) {
  return p == Phase::kHeld || p == Phase::kTurn || p == Phase::kQueued || p == Phase::kAnswer;
}

}  // namespace

void Server::watch(const Connection& c, int op) {
  epoll_event e{};
  // A connection that is not read is watched only for its terminal going away, and
  // one waiting unread for its turn also for its request coming; a connection with a
  // worker is not watched at all.
  const bool awaitsRequest = c.phase == Phase::kHeld && !c.requestWaiting && !c.halfClosed;
  e.events = waitsUnread(c.phase) && !awaitsRequest ? EPOLLRDHUP | EPOLLONESHOT
                                                    : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.u64 = c.id;
  ::epoll_ctl(epoll_, op, c.state.record.socket, &e);
}

void Server::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    tllReportCallFailure(epoll_ < 0 ? "epoll_create1" : "eventfd", "acceptLoop", errno);
    tllExit(kExitAccept);
  }
  ::fcntl(listener_.socket, F_SETFL, ::fcntl(listener_.socket, F_GETFL) | O_NONBLOCK);
  // Accepted sockets inherit both options from the listening socket (on Linux), so
  // they are set once here. Each request's replies are one write; without TCP_NODELAY
  // a write after an unacknowledged one would wait for the terminal's delayed
  // acknowledgement. Sends block for at most the wait's length, so a terminal that
  // stops reading cannot hold a worker.
  const int one = 1;
  ::setsockopt(listener_.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int timeout = tllSettings().options.timeoutSeconds;
  const timeval sendWait{timeout > 0 ? timeout : 1, 0};
  ::setsockopt(listener_.socket, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
  for (const auto& [fd, tag] : {std::pair{listener_.socket, kListenTag}, std::pair{wake_, kWakeTag}}) {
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
      } else if (Connection* c = table_.find(tag)) {
        onEvent(*c, events[i].events, now);
      }
    }
    // Sign-ons woken here, after the events, never under a caller moving connections.
    wakeParked(now);
    serveFreedPlaces(now);
    if (now >= nextScan) {
      runTimers(now);
      expire(now);
      wakeParked(now);
      serveFreedPlaces(now);
      tendLingering(now);
      if (listener_.paused && now >= listener_.resumeMs) {
        listener_.paused = false;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kListenTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.socket, &e);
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
    const int s = ::accept4(listener_.socket, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors: those of the sockets that wait for their terminal to
      // close go first; failing that, stop accepting for a moment instead of
      // spinning on a listening socket that stays readable.
      if ((errno == EMFILE || errno == ENFILE) && !lingering_.empty()) {
        tendLingering(now, true);
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_.socket, nullptr);
        listener_.paused = true;
        listener_.resumeMs = now + kScanIntervalMs;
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

void Server::onEvent(Connection& c, std::uint32_t events, long long now) {
  if (c.phase == Phase::kWork) return;
  // Not read: the event says the terminal shut or reset its side, or (waiting for its
  // turn) sent its request. One that only shut its sending side still gets the answer
  // to what it sent.
  if (waitsUnread(c.phase)) {
    const Peer peer = lookAtPeer(c.state.record.socket);
    if (peer == Peer::kGone) {
      close(c);
      return;
    }
    const bool shut = peer == Peer::kHalfClosed || (events & EPOLLRDHUP) != 0;
    if (shut) c.halfClosed = true;  // not watched again: what it sent is all there is
    if (peer == Peer::kSent && c.phase == Phase::kHeld && !c.requestWaiting) requestArrived(c);
    if (!shut) watch(c);
    return;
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

void Server::logSummaries(long long now) {
  RefusalLog* log = tllRefusalLog();
  if (log == nullptr) return;
  // The accounts are the names as their refusals' lines had them escaped already.
  if (const auto s = log->takeEnded(now))
    tllLog(TLL7165, s->top.c_str(), s->count, log->intervalSeconds(), EscapedText{s->accounts.c_str()},
           s->clients.c_str(), s->kinds.c_str());
}

}  // namespace server_internal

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
  if (bypath::bindNetworkAddress(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    if (!reportPortTaken(port, error)) tllLog(TLL7035, error);
    std::_Exit(-2);
  }
  return s;
}

bool reportPortTaken(int port, int error) {
  if (error != EADDRINUSE) return false;
  tllLog(TLL7170, port);
  return true;
}

int listenBacklog() {
  std::string text;
  if (!ntshim::readSystemFile(bypath::SystemFile::kSocketBacklog, text)) return SOMAXCONN;
  int value = 0;
  return std::sscanf(text.c_str(), "%d", &value) == 1 && value > 0 ? value : SOMAXCONN;
}

void acceptLoop(int listenSocket) {
  static server_internal::Server server(listenSocket);
  server.run();
}

}  // namespace tlld
