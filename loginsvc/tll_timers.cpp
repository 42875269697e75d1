// The timed waits of the event thread: turns and held answers when they are due, and
// the deadlines (wait, read, lifetime) of the connections.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "loginsvc/tll_limits.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_requests.h"
#include "loginsvc/tll_server_internal.h"
#include "loginsvc/tll_settings.h"

namespace tlld::server_internal {

void Server::runTimers(long long now) {
  timers_.runDue(now, [&](long long atMs, const TimerKey& t) {
    Connection* c = table_.find(t.id);
    if (c == nullptr || c->phase != t.phase) return;
    if (t.phase == Phase::kTurn && c->turnAtMs == atMs) {
      takeTurn(*c, now);
      if (c->phase == Phase::kWork) return;
      watch(*c);
    } else if (t.phase == Phase::kAnswer && c->answerAtMs == atMs) {
      // The event thread never waits for a terminal to read: a failure's answer is
      // small, and a terminal that cannot take it is let go.
      c->outcome = sendHeldAnswer(c->state, c->outcome, c->held, false);
      if (afterRequest(*c, now)) watch(*c);
    }
  });
}

void Server::expire(long long now) {
  const ServiceSettings& settings = tllSettings();
  const int capacity = settings.limits.maxConnections;
  const long long wait =
      waitUnderLoad(settings.options.timeoutSeconds * 1000LL, table_.connections.size(), capacity);
  // Past half full, a connection that has not signed on keeps its place for no longer
  // than the wait from its connect, whatever it sent: an announce is not a sign-on.
  const bool underLoad = table_.connections.size() * 2 > static_cast<std::size_t>(capacity);
  std::vector<Connection*> ended;
  std::vector<signon::ClientAddress> waiting;  // addresses with connections waiting for a place
  for (auto& [id, c] : table_.connections) {
    if ((c->phase == Phase::kHeld || c->awaitingPlace) && (waiting.empty() || waiting.back() != c->state.source))
      waiting.push_back(c->state.source);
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
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.bytes() < b.bytes(); });
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  for (const signon::ClientAddress& address : waiting) servePlaces(address, now);
}

}  // namespace tlld::server_internal
