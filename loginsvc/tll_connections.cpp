// The connection table: admitting a terminal, the places of each address and who is
// served next, making room in a full table, and ending and closing connections.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_server_internal.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "signon/signon_history.h"

namespace tlld::server_internal {
namespace {

// How long a connection that has not signed on keeps its place against a newcomer of
// an address that would then hold as many, or against a terminal of its own address
// waiting for a place: a terminal sends its request within a second or two of its
// connect, and all of it at once.
constexpr long long kSignOnMomentMs = 2000;

// How often a full table asks the history for the standing of an address whose
// connections named no account (for the order in which they give way).
constexpr long long kStandingAskedEveryMs = 1000;

// How long a socket closed on the service's side waits for the terminal to close its
// own (Server::letGo): long enough for a terminal to read its last answer, short
// enough that a terminal that never closes costs a descriptor only for a moment.
constexpr long long kLingerMs = 2000;

// Whether a connection is being read: waiting for a request, or in the middle of one.
bool beingRead(Phase p) { return p == Phase::kIdle || p == Phase::kHeader || p == Phase::kData; }

// Reads and drops what the terminal sent and nobody will read, without waiting: true
// once the terminal has closed its side (or the connection is gone), false while it
// is still open. At most a few blocks a call, so a terminal that sends without end
// cannot hold the event thread.
bool drained(int socket) {
  std::uint8_t block[4096];
  for (int i = 0; i < 4; ++i) {
    const ssize_t n = ::recv(socket, block, sizeof block, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  return false;
}

// Whether a connection holds one of its address's places (MaxConnectionsPerAddress),
// the one rule whether the places are full or not: one that signed on, one that is
// being read (from the moment it is served, its first byte not come yet included) and
// one whose sign-on is checked (waiting for a worker, or with one). So at most that
// many connections of an address are read or checked at once. A connection that has
// not proved a password holds none while its sign-on waits for its turn or its
// failure delay: a terminal behind the same router needs the place meanwhile; and one
// that waits for a request, having sent nothing since its last answer, holds its place
// only until a connection of its address whose request is there needs it
// (Server::servePlaces).
bool holdsPlace(const Connection& c) {
  if (c.phase == Phase::kHeld) return false;
  return c.signedOn || beingRead(c.phase) || c.phase == Phase::kQueued || c.phase == Phase::kWork;
}

}  // namespace

void Server::refuse(int socket, std::uint32_t address, const std::string& client) {
  {
    RefusalScope scope(address);
    answerError(socket, kErrSystem, nullptr);
  }
  letGo(socket, tllMonotonicMs());
  if (tllSettings().options.logConnections) tllLog(TLL7045, client.c_str(), 0);
}

// Closes a connection so that what the service sent reaches the terminal. Closed with
// bytes of the terminal's still unread (a request that was refused unread, or sent
// after the answer), the socket would reset the connection, and a terminal reading
// its answer would find a reset in its place. So the service shuts its sending side
// (the terminal reads the answer, then the end of the connection), reads and drops
// what the terminal sent, and closes once the terminal has closed its side too, or
// after kLingerMs at the most (tendLingering). At most kMaxLingering sockets wait so
// (the descriptors the connection table leaves for them); beyond that the one that
// has waited longest is closed at once.
void Server::letGo(int socket, long long now) {
  (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);  // not watched (yet): nothing to undo
  if (::shutdown(socket, SHUT_WR) != 0 || drained(socket)) {
    ::close(socket);
    return;
  }
  if (lingering_.size() >= static_cast<std::size_t>(kMaxLingering)) {
    (void)drained(lingering_.front().socket);  // what it has sent since, so it ends without a reset
    ::close(lingering_.front().socket);
    lingering_.erase(lingering_.begin());
  }
  lingering_.push_back({socket, now + kLingerMs});
}

// Closes the sockets whose terminal has closed its side, or whose wait is over (all of
// them with `all`: the service needs their descriptors).
void Server::tendLingering(long long now, bool all) {
  std::erase_if(lingering_, [&](const Lingering& l) {
    if (!drained(l.socket) && !all && now < l.untilMs) return false;
    ::close(l.socket);
    return true;
  });
}

void ConnectionTable::countNotSignedOn(const signon::ClientAddress& address, int change) {
  slots[address].notSignedOn += change;
  const signon::ClientAddress network = address.network();
  int& count = networks[network];
  count += change;
  if (count <= 0) networks.erase(network);
}

bool Server::admit(int socket, const sockaddr_in& client, std::uint32_t address, long long now) {
  const ServiceSettings& settings = tllSettings();
  ConnectionRecord record{socket, client};
  const std::string text = clientText(record);
  const signon::ClientAddress source(address);
  {
    RefusalScope scope(address);
    const int total = static_cast<int>(table_.connections.size()) + 1;
    if (socket > kMaxSocketNumber) {
      tllLog(TLL7044, socket, kMaxSocketNumber);
    } else if (total > settings.limits.maxConnections && !makeRoom(source, now)) {
      tllLog(TLL7161, total, settings.limits.maxConnections);
    } else {
      auto* c = new (std::nothrow) Connection(table_.nextId);
      if (c == nullptr) {
        tllLog(TLL7004);
        tllExit(kExitNoMemory);
      }
      table_.connections.emplace(table_.nextId++, c);
      AddressSlots& slots = table_.slots[source];
      ++slots.connections;
      slots.members.push_back(c->id);
      table_.countNotSignedOn(source, 1);
      c->state.record = record;
      c->state.address = address;
      c->state.source = source;
      c->state.client = text;
      c->acceptedMs = now;
      c->endOfLifeMs = now + settings.limits.lifetimeSeconds * 1000LL;
      // Every connection takes its turn for one of its address's places, unread until
      // it has one: terminals behind one router are taken one after the other.
      c->waitStartMs = now;
      slots.held.push_back(c->id);
      watch(*c, EPOLL_CTL_ADD);
      servePlaces(source, now);
      // With a wait of 0 only a request already there is read.
      if (c->phase == Phase::kIdle && settings.options.timeoutSeconds == 0) readRequest(*c, now);
      return true;
    }
  }
  refuse(socket, address, text);
  return false;
}

bool Server::makeRoom(const signon::ClientAddress& address, long long now) {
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
  //
  // A full table does this for every connection it takes in, so each candidate is
  // weighed once, and the standing of a connection that has named no account (the
  // most of a crowd that only connects) is its address's, asked of the history at most
  // once a second per address: a crowd reconnecting at once costs the event thread
  // microseconds a connection, and a new terminal does not wait behind it in the
  // listen queue.
  using Standing = signon::SignOnHistory::Standing;
  const int newcomer = table_.notSignedOnAt(address);
  const bool newcomerFails = handOff_.history.standing(address, now) == Standing::kFailing;
  auto fails = [&](const Connection& c) {
    if (!c.account.empty() || c.halfClosed || c.attempt.open)
      return standingOf(c, now) == Standing::kFailing;
    AddressSlots& slots = table_.slots[c.state.source];
    if (slots.failingAskedMs < 0 || now - slots.failingAskedMs >= kStandingAskedEveryMs) {
      slots.failing = standingOf(c, now) == Standing::kFailing;
      slots.failingAskedMs = now;
    }
    return slots.failing;
  };
  using Key = std::tuple<bool, int, int, long long, long long>;
  Connection* victim = nullptr;
  Key victimKey{};
  for (const auto& [id, c] : table_.connections) {
    if (c->signedOn || c->phase == Phase::kWork) continue;
    const int holds = table_.notSignedOnAt(c->state.source);
    const bool failing = fails(*c);
    const bool outranked = !newcomerFails && failing;
    if (!outranked && (holds <= newcomer ||
                       (holds == newcomer + 1 && now - c->acceptedMs < kSignOnMomentMs)))
      continue;
    const Key key{failing, holds, table_.notSignedOnInNetwork(c->state.source), -c->acceptedMs,
                  -static_cast<long long>(c->id)};
    if (victim == nullptr || key > victimKey) {
      victim = c.get();
      victimKey = key;
    }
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
  AddressSlots& slots = table_.slots[c.state.source];
  const bool needed = !slots.ready.empty() || !slots.heldReady.empty();
  // A connection that now only waits for a request gives its place to one whose
  // request is there (once this pass over the events is done, so no connection is
  // moved under its caller).
  if (phase == Phase::kIdle && !c.signedOn && needed) table_.placesFreed.push_back(c.state.source);
  if (held == holdsPlace(c)) return;
  slots.places += held ? -1 : 1;
  if (!held) c.placeSinceMs = tllMonotonicMs();
  // A place given back goes to the address's next waiting connection (likewise).
  if (held && (needed || !slots.held.empty())) table_.placesFreed.push_back(c.state.source);
}

// A connection waiting unread for its turn has sent its request: it is served before
// those that have sent nothing, and a connection of its address that only waits for a
// request gives it its place.
void Server::requestArrived(Connection& c) {
  AddressSlots& slots = table_.slots[c.state.source];
  c.requestWaiting = true;
  std::erase(slots.held, c.id);
  slots.heldReady.push_back(c.id);
  table_.placesFreed.push_back(c.state.source);
}

// Of an address's connections holding a place, one that gives it up at once to a
// connection whose request is there: one that waits for a request and has sent
// nothing since its last answer (none has come in the meantime either), not signed on;
// the one that has waited longest. None when there is none.
Connection* Server::waitingIdle(const AddressSlots& slots) const {
  Connection* idle = nullptr;
  for (const std::uint64_t id : slots.members) {
    const auto it = table_.connections.find(id);
    if (it == table_.connections.end()) continue;
    Connection* o = it->second.get();
    if (o->phase != Phase::kIdle || o->signedOn || o->halfClosed) continue;
    if (idle != nullptr && std::tie(o->waitStartMs, o->id) >= std::tie(idle->waitStartMs, idle->id)) continue;
    if (lookAtPeer(o->state.record.socket) != Peer::kThere) continue;  // its request has come
    idle = o;
  }
  return idle;
}

// The connection gives its place up and waits, unread, for its turn again: its next
// request is served in turn when it comes, its wait for that request running on.
void Server::giveWay(Connection& c) {
  setPhase(c, Phase::kHeld);
  c.gaveWay = true;
  c.requestWaiting = false;
  table_.slots[c.state.source].held.push_back(c.id);
  watch(c);
}

// Gives the address's waiting connections the places it has free: first the sign-ons
// read whose turn has come (to be checked), then the connections waiting unread whose
// request is there, then those that have sent nothing yet, each in the order they
// came. When all are taken and a request waits for one, a connection of the address
// that has not signed on and waits for a request, having sent nothing since its last
// answer, gives its place up at once (it waits unread for its next turn, its
// connection kept); failing that, one in the middle of a request that has held its
// place for a moment without a sign-on to show (it sends a byte at a time) is ended,
// the longest held first. A stranger holds no place a terminal behind the same
// router needs; a sign-on being checked, and a connection that signed on, keep theirs.
void Server::servePlaces(const signon::ClientAddress& address, long long now) {
  if (table_.servingPlaces) return;
  table_.servingPlaces = true;
  const int most = tllSettings().limits.maxConnectionsPerAddress;
  for (;;) {
    const auto it = table_.slots.find(address);
    if (it == table_.slots.end()) break;
    AddressSlots& slots = it->second;
    const bool needed = !slots.ready.empty() || !slots.heldReady.empty();
    if (!needed && slots.held.empty()) break;
    if (slots.places >= most) {
      if (!needed) break;
      if (Connection* idle = waitingIdle(slots)) {
        giveWay(*idle);
        continue;
      }
      Connection* slow = nullptr;
      for (const std::uint64_t id : slots.members) {
        Connection* o = table_.find(id);
        if (o == nullptr || !beingRead(o->phase) || o->signedOn || now - o->placeSinceMs < kSignOnMomentMs)
          continue;
        if (slow == nullptr || o->placeSinceMs < slow->placeSinceMs) slow = o;
      }
      if (slow == nullptr) break;
      endWait(*slow, static_cast<int>((now - slow->waitStartMs) / 1000));
      continue;
    }
    if (!slots.ready.empty()) {
      Connection* ready = table_.find(slots.ready.front());
      slots.ready.pop_front();
      if (ready == nullptr || !ready->awaitingPlace) continue;
      ready->awaitingPlace = false;
      takeTurn(*ready, now);  // asked again: another of its pair may have begun meanwhile
      if (ready->phase != Phase::kWork) watch(*ready);
      continue;
    }
    std::deque<std::uint64_t>& from = slots.heldReady.empty() ? slots.held : slots.heldReady;
    Connection* next = table_.find(from.front());
    from.pop_front();
    if (next == nullptr) continue;
    // One that gave its place up and has sent nothing since goes on waiting for the
    // request it owes from its last answer; any other is read from now on.
    if (next->gaveWay && !next->requestWaiting) {
      setPhase(*next, Phase::kIdle);
    } else {
      waitFor(*next, Phase::kIdle, now);
    }
    next->requestWaiting = false;
    watch(*next);
  }
  table_.servingPlaces = false;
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

void Server::signedOn(Connection& c) {
  c.signedOnAs = c.account;
  if (!c.signedOn) {
    const bool held = holdsPlace(c);
    c.signedOn = true;
    if (!held) ++table_.slots[c.state.source].places;
    table_.countNotSignedOn(c.state.source, -1);
  }
  keepToAccountShare(c, tllMonotonicMs());
}

// One account's signed-on connections hold at most half of their address's places (at
// least one): a further sign-on of that account there takes the place of its own
// connection that has waited longest for a request, never another account's. So one
// account holder behind a router, however many connections it keeps signed on and
// announcing, leaves the other half to the other terminals there, which are served as
// they come. A connection in the middle of a request is left be.
void Server::keepToAccountShare(const Connection& c, long long now) {
  const int share = std::max(1, tllSettings().limits.maxConnectionsPerAddress / 2);
  const auto it = table_.slots.find(c.state.source);
  if (it == table_.slots.end()) return;
  std::vector<Connection*> own;
  for (const std::uint64_t id : it->second.members) {
    Connection* o = table_.find(id);
    if (o != nullptr && o->signedOn && o->signedOnAs == c.signedOnAs && holdsPlace(*o)) own.push_back(o);
  }
  if (static_cast<int>(own.size()) <= share) return;
  std::vector<Connection*> idle;
  for (Connection* o : own)
    if (o != &c && o->phase == Phase::kIdle) idle.push_back(o);
  std::sort(idle.begin(), idle.end(), [](const Connection* a, const Connection* b) {
    return std::tie(a->waitStartMs, a->id) < std::tie(b->waitStartMs, b->id);
  });
  const std::size_t over = own.size() - static_cast<std::size_t>(share);
  idle.resize(std::min(idle.size(), over));
  for (Connection* o : idle) endWait(*o, static_cast<int>((now - o->waitStartMs) / 1000));
}

// Ends a connection whose wait ran out, or that made room for another: a request cut
// short is answered as one that did not arrive in time, a sign-on that made room is
// logged (and told, unless its failure's delay runs), a wait for a request ends
// silently.
void Server::endWait(Connection& c, int waitedSeconds) {
  // One that gave its place up and has sent nothing since waited for a request, not
  // for a place.
  if (c.phase == Phase::kHeld && !(c.gaveWay && !c.requestWaiting)) {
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
      tllLog(TLL7161, static_cast<int>(table_.connections.size()), tllSettings().limits.maxConnections);
      if (c.phase != Phase::kAnswer) answerError(c.state.record.socket, kErrSystem, nullptr);
    } else if ((c.phase == Phase::kIdle || c.phase == Phase::kHeld) && tllSettings().options.logConnections) {
      tllLog(TLL7042, c.state.client.c_str(), waitedSeconds);
    }
  }
  close(c);
}

void Server::close(Connection& c) {
  // A sign-on whose check had begun but whose terminal left before the check ran is
  // neither checked nor counted (unless its password was compared already); the
  // pair's next sign-on then need not wait for the answer it would have had.
  attemptEnded(handOff_.history.ended(c.attempt, signon::SignOnHistory::Ending::kNoVerdict, tllMonotonicMs()));
  const std::string client = c.state.client;
  const signon::ClientAddress address = c.state.source;
  letGo(c.state.record.socket, tllMonotonicMs());
  if (tllSettings().options.logConnections) tllLog(TLL7045, client.c_str(), 0);
  if (!c.signedOn) table_.countNotSignedOn(address, -1);
  const bool wasHeld = c.phase == Phase::kHeld;
  const bool wasHeldReady = wasHeld && c.requestWaiting;
  const bool wasReady = c.awaitingPlace;
  const bool hadPlace = holdsPlace(c);
  const std::uint64_t id = c.id;
  table_.connections.erase(id);
  const auto it = table_.slots.find(address);
  if (it == table_.slots.end()) return;
  AddressSlots& slots = it->second;
  if (wasHeld) std::erase(wasHeldReady ? slots.heldReady : slots.held, id);
  if (wasReady) std::erase(slots.ready, id);
  std::erase(slots.members, id);
  if (hadPlace) --slots.places;
  if (--slots.connections <= 0) {
    table_.slots.erase(it);
    return;
  }
  // The address's next connection waiting for its turn is served.
  if (hadPlace && (!slots.held.empty() || !slots.heldReady.empty() || !slots.ready.empty()))
    table_.placesFreed.push_back(address);
}

void Server::serveFreedPlaces(long long now) {
  // Serving one address can free or ask for places again (a connection served goes on
  // to wait for a request): a few rounds, so that a request that is there is served
  // within this pass; what is left waits for the next.
  for (int round = 0; round < 4 && !table_.placesFreed.empty(); ++round) {
    std::vector<signon::ClientAddress> freed;
    freed.swap(table_.placesFreed);
    std::sort(freed.begin(), freed.end(), [](const auto& a, const auto& b) { return a.bytes() < b.bytes(); });
    freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
    for (const signon::ClientAddress& address : freed) servePlaces(address, now);
  }
}

}  // namespace tlld::server_internal
