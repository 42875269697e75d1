// The hand-off of sign-ons to the workers: their turn and queue, the workers' loop,
// and the return of the connections with their answers to the event thread.

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ntshim/accounts/secret_wipe.h"
#include "signon/signon_fair_queue.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_requests.h"
#include "loginsvc/tll_server_internal.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "signon/signon_history.h"

namespace tlld::server_internal {

void Server::startWorkers() {
  // PAM's delay after a wrong password is waited on the event thread's clock, not in a
  // worker (signon::WorkerPool defers it): a flood of wrong passwords must not take the
  // workers that other terminals' sign-ons need.
  handOff_.workers = std::make_unique<signon::WorkerPool<Connection*>>(
      [](Connection*& c, const ntshim::DeferredFailDelay& delay) {
        c->checkStartedMs = tllMonotonicMs();
        if (lookAtPeer(c->state.record.socket) == Peer::kGone) {
          // The terminal left while its sign-on waited: no password check for nobody.
          c->outcome = Outcome{kErrSystem, true};
        } else {
          c->outcome = handleRequest(c->state, c->request, c->data, true, &c->held, &delay);
        }
        ntshim::wipeSecret(c->data, sizeof c->data);
        c->checkEndedMs = tllMonotonicMs();
      },
      wake_);
  const int wanted = tllSettings().limits.workerThreads;
  const int started = handOff_.workers->start(wanted);
  for (int i = started; i < wanted; ++i) tllLog(TLL7116, -1);
  if (started == 0) tllExit(kExitInitFailed);
  handOff_.queue = std::make_unique<signon::SignOnQueue<std::uint64_t>>(started);
}

void Server::startRequest(Connection& c, long long now) {
  c.account = requestAccount(c.state, c.request, c.data);
  if (c.account.empty()) {
    // Data that does not decode, or a name empty once its domain prefix is taken off
    // ("d\\"): malformed, refused as it stands without asking the account service
    // (GetUserData), so answered here, as the requests that need no worker are. It
    // names no account: it takes no turn and nothing of it is counted in the history,
    // never under the empty account "".
    c.outcome = handleRequest(c.state, c.request, c.data, false);
    ntshim::wipeSecret(c.data, sizeof c.data);
    if (afterRequest(c, now)) watch(c);
    return;
  }
  takeTurn(c, now);
  // Not read while it waits; a terminal that goes away meanwhile is seen at once.
  if (c.phase != Phase::kWork) watch(c);
}

void Server::takeTurn(Connection& c, long long now) {
  // Every sign-on waits its pair's turn, whatever its password: nothing it sends
  // decides how soon it is answered. An account that failed too often from this
  // address waits there, holding no worker and no place.
  if (const long long turn = handOff_.history.turn(c.state.source, c.account, now); turn > now) {
    setPhase(c, Phase::kTurn);
    c.turnAtMs = turn;
    timers_.push(turn, {c.id, Phase::kTurn});
    return;
  }
  // Its check takes one of its address's places: when none is free it waits, read,
  // for one (servePlaces), its turn asked again then. A connection of its address that
  // only waits for a request gives it its place at once.
  const auto slots = table_.slots.find(c.state.source);
  if (!c.signedOn && slots != table_.slots.end() &&
      slots->second.places >= tllSettings().limits.maxConnectionsPerAddress) {
    setPhase(c, Phase::kTurn);
    c.turnAtMs = 0;
    c.awaitingPlace = true;
    slots->second.ready.push_back(c.id);
    table_.placesFreed.push_back(c.state.source);
    return;
  }
  beginCheck(c, now);
}

void Server::beginCheck(Connection& c, long long now) {
  // The check counts from here (a failure until its answer says otherwise), so the
  // next sign-on of the pair finds it counted, however soon it comes. Its place in the
  // queue is the standing its address earned for its account (signed it on, no failure
  // since), never anything its password matches: only PAM's answer, at the turn that
  // place gives it, looks at the password.
  c.attempt = handOff_.history.begin(c.state.source, c.account, now);
  setPhase(c, Phase::kQueued);
  handOff_.queue->push(c.state.source, standingOf(c, now), c.id);
  dispatch();
}

void Server::dispatch() {
  const long long now = tllMonotonicMs();
  auto standing = [&](const signon::ClientAddress&, std::uint64_t id) { return standingOf(*table_.find(id), now); };
  auto live = [&](std::uint64_t id) {
    const Connection* c = table_.find(id);
    return c != nullptr && c->phase == Phase::kQueued;
  };
  while (auto taken = handOff_.queue->next(standing, live)) {
    Connection* c = table_.find(taken->request);
    setPhase(*c, Phase::kWork);
    c->standing = taken->standing;
    handOff_.workers->push(c);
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
  // Read again only with one of its address's places: after a failure's delay, which
  // held none, it waits its turn for one when they are all taken.
  const AddressSlots& slots = table_.slots[c.state.source];
  if (c.phase == Phase::kAnswer && !c.signedOn && slots.places >= tllSettings().limits.maxConnectionsPerAddress) {
    waitFor(c, Phase::kHeld, now);
    c.requestWaiting = false;
    c.gaveWay = true;  // it owes a request, not a place
    table_.slots[c.state.source].held.push_back(c.id);
    return true;
  }
  waitFor(c, Phase::kIdle, now);
  return true;
}

void Server::handBack(long long now) {
  const std::deque<Connection*> finished = handOff_.workers->takeFinished();
  for (Connection* c : finished) {
    handOff_.queue->done(c->standing);
    handOff_.history.checkTook(c->checkStartedMs, c->checkEndedMs);
    if (c->outcome.result == 0) {
      attemptEnded(handOff_.history.ended(c->attempt, signon::SignOnHistory::Ending::kSignedOn, now));
      signedOn(*c);
    } else if (isFailedSignOn(c->outcome.result)) {
      // A wrong password, an unknown name, a name in neither group, and a right one of
      // a locked account or an expired password alike, as the web counts them.
      handOff_.history.failed(c->attempt, now);
    } else {
      // The check itself failed: no verdict on the password.
      attemptEnded(handOff_.history.ended(c->attempt, signon::SignOnHistory::Ending::kNoVerdict, now));
    }
    if (c->held.delayed) {
      // Drawn when the check was asked for, for every failure alike, counted from
      // then, and no sooner than the longest check lately after this one began on its
      // worker: neither the wait for a worker nor the check's own cost tells anything.
      c->answerAtMs = handOff_.history.answerAt(c->attempt, c->checkStartedMs, now);
      setPhase(*c, Phase::kAnswer);
      timers_.push(c->answerAtMs, {c->id, Phase::kAnswer});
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

void Server::attemptEnded(const std::optional<signon::SignOnHistory::Parked>& parked) {
  if (parked) handOff_.ended.push_back(*parked);
}

// The attempts that ended without a failure: the sign-ons parked for their turn behind
// each (of its address, or of every address without standing when it had none) ask for
// it again now, instead of at the time it would have been answered had it failed (the
// history's turn no longer counts it). Each asks in the order it came; the first to
// begin makes the others wait behind it again.
void Server::wakeParked(long long now) {
  std::vector<signon::SignOnHistory::Parked> ended;
  ended.swap(handOff_.ended);
  for (const signon::SignOnHistory::Parked& behind : ended) {
    std::vector<Connection*> parked;
    const auto take = [&](Connection* c) {
      if (c != nullptr && c->phase == Phase::kTurn && !c->awaitingPlace && c->turnAtMs > now &&
          c->account == behind.account)
        parked.push_back(c);
    };
    const signon::ClientAddress& source = behind.source;
    if (source == signon::ClientAddress::anywhere()) {
      // Behind an attempt bounded with the account's other addresses: any address's.
      for (const auto& [id, c] : table_.connections) take(c.get());
    } else if (const auto slots = table_.slots.find(source); slots != table_.slots.end()) {
      for (const std::uint64_t id : slots->second.members) take(table_.find(id));
    }
    std::sort(parked.begin(), parked.end(), [](const Connection* a, const Connection* b) { return a->id < b->id; });
    for (Connection* c : parked) {
      if (c->phase != Phase::kTurn || c->awaitingPlace) continue;
      takeTurn(*c, now);
      if (c->phase != Phase::kWork) watch(*c);
    }
  }
}

signon::SignOnHistory::Standing Server::standingOf(const Connection& c, long long now) const {
  // A terminal that shut its side before its answer stands with those that failed:
  // it is answered, but after everyone else.
  if (c.halfClosed) return signon::SignOnHistory::Standing::kFailing;
  // A sign-on under way stands as the history has its address and account; a
  // connection between its sign-ons as its last one did.
  if (c.attempt.open) return handOff_.history.standing(c.attempt, now);
  return handOff_.history.standing(c.state.source, c.account, now);
}

}  // namespace tlld::server_internal
