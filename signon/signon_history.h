// What a sign-on service (tlld and kvtwebauth alike) remembers of
// sign-ons, to share its password checks fairly. Standing is earned by behaviour and
// lost by it:
//
// - An attempt counts from the moment its check begins (`begin`): until its verdict
//   it counts as a failure of its pair (address and account), its address and its
//   /24 network, so sign-ons sent together wait their turns as one after the other do.
// - Failed passwords cost the address AND the account that failed, never the other
//   accounts behind the same address (the terminals behind a router), nor the account
//   where it has standing or a device (below). While a pair has failures (within
//   the window) or attempts in flight, its attempts begin one at a time, each once the
//   answer to the one before is out (while that one is in flight, its `turn` is when
//   that answer would go out should it fail; once it succeeded, its flight no longer
//   counts, so a caller that asks again then may begin at once), as a terminal that
//   waits for its answers sends them; once it
//   has failed `failuresBeforeDelay` times (attempts in flight
//   included), each waits a delay more after that answer: half a second, doubling with
//   every failure, up to a bound. A failure's answer goes out at a time drawn when its
//   check began (`Attempt::failureAnswerMs`), so the back-off is counted from the
//   answer the terminal sees, never hidden inside the failure delay.
// - One bound for every address without standing: an account's sign-ons from
//   addresses that have no standing for it (no sign-on of it there, or a failure
//   since) count, besides their own pair, under the account's one shared source
//   (`boundSource`: ClientAddress::anywhere), which waits its turns and backs off as
//   one pair does. However many addresses or networks a crowd of guessers takes,
//   together they get at most the checks one address would; a network only orders the
//   queue (standing), it never adds checks. What the guessers cannot take is counted
//   apart and keeps its own turns: a device that signed the account on (the web's
//   cookie, ClientAddress::device) and an address whose last outcome for the account
//   was a success (its standing). So the owner is never locked out by guessers, and a
//   newcomer without either waits with them, as it would behind one guessing address.
//   The services bound the sign-ons that wait at once by the same source (the web
//   service's Settings::maxWaitingPerPair).
// - No check's own cost shows in its answer's time: when the checks waited for a
//   worker past that time, a failure is answered no sooner than its check began on a
//   worker plus the longest check of the last minute or two (`answerAt`), whatever it
//   checked (a real account's hash, the stand-in's, a slow directory's).
// - A success proves the password of the sign-on that made it, not the failures
//   before it (behind a router they may be someone else's guesses): it lifts neither
//   their count nor their wait, which end only a window after the last failure.
// - Every failure waits a delay drawn the same way (Policy::failureDelayMs, plus an
//   even draw of up to a quarter of it), whatever was refused (a wrong password,
//   an unknown name, a name in neither group), drawn afresh for each: no answer copies
//   an earlier one, so timing tells no name apart.
// - Failures are counted in sketches of fixed size (for pairs, addresses and
//   networks): several counters per key, chosen by a keyed hash drawn at start, each
//   forgotten a window after the last failure that reached it. Nothing is ever evicted,
//   so no stranger can flush a guesser's count, whatever it sends (unknown names,
//   another account's successes, failures from a crowd of addresses); two keys that
//   share counters can only make each other wait more, never less.
// - Standing: successes are kept apart, in bounded tables that only successes fill
//   (each account keeps at most maxPairsPerAccount pairs, so one account signing on
//   from a crowd of addresses pushes out only its own). A pair whose last outcome was
//   a success has signed on; one whose last outcome was a failure (within the window),
//   or with another attempt in flight, is failing; a pair with no outcome of its own
//   is failing when its address is, or when other addresses of its /24 network fail
//   (a crowd of addresses is one source), else new: one account's success vouches for
//   no other account at the address.
// - Every comparison of a sent password is an attempt, whatever it is compared with
//   (PAM, a kept check, the keyed hash of the account's last good password): it is
//   made only through an attempt begun at its turn, so it counts, waits its turn in its
//   pair's series and is bounded as a PAM check is; an attempt whose password was
//   compared ends as a failure unless it succeeds, even when its client leaves. What
//   a password matches changes neither its turn nor where it stands (a match with a
//   kept check or with the keyed hash of the account's last success, `proven`, may
//   spare a check, never the queue): a guess that is right stands where the guesses
//   before it stood. So no sent password is ever tried faster than a series of
//   guesses, nor answered sooner than its place among them: the owner's way past
//   guessers at its own address rests on what they do not have (at the web, a
//   device it signed on from: ClientAddress::device; the standing its address earned
//   for the account), never on the password.
// - Sources are keyed by ClientAddress: an IPv4 address whole, an IPv6 client as its
//   /64; a network is an IPv4 address's /24 or an IPv6 /64's /48.
//
// The waits hold no worker: the server parks the request and asks `turn` again when
// it is due. Used by the server's event thread alone; not safe across threads (`mac`
// alone may be called from any thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "signon/signon_client_address.h"
#include "signon/signon_keyed_hash.h"

namespace signon {

class SignOnHistory {
 public:
  struct Policy {
    int failuresBeforeDelay = 5;
    long long windowMs = 60000;     // failures are forgotten this long after the last
    long long firstDelayMs = 500;
    long long maxDelayMs = 15000;
    // A failed sign-on's answer goes out this long after its check began, plus an even
    // draw of up to failureDelaySpreadMs: by default (-1) a quarter of failureDelayMs,
    // the services' one rule; 0 draws nothing (for tests that follow exact times).
    long long failureDelayMs = 2000;
    long long failureDelaySpreadMs = -1;
    std::size_t maxEntries = 4096;         // successes kept, of pairs and of addresses
    std::size_t maxPairsPerAccount = 64;   // of those, one account's pairs
    // Counters in each row of the pairs' failure sketch (half as many for addresses, an
    // eighth for networks): 1 MiB, in which failures of a minute's flood of 4,000
    // distinct pairs seldom meet another pair in all four rows.
    std::size_t sketchWidth = 16384;
    long long provenMs = 12LL * 3600 * 1000;  // how long a success's keyed hash counts
    // Failing addresses of one /24 network (within the window) from which an address
    // of that network not seen yet counts as failing.
    int failingNeighbours = 2;
  };

  // Where a sign-on stands: its pair or address signed on last time, it has failed
  // last time (within the window), or neither.
  enum class Standing { kSignedOn = 0, kNew = 1, kFailing = 2 };

  using Mac = KeyedHash::Mac;

  // An attempt from the moment its check begins to its verdict. Every comparison of
  // the password a sign-on sent, whatever it is compared with, is made through an
  // open attempt (`compare`, `proven`, or the check a service hands its workers), so
  // none is made uncounted.
  struct Attempt {
    ClientAddress address;
    std::string account;
    ClientAddress source;           // its bound and back-off's (boundSource, as it began)
    long long failureAnswerMs = 0;  // when its answer goes out should it fail
    bool proven = false;            // its password is the account's last good one (no standing)
    bool compared = false;          // its password was compared with something kept
    bool counted = false;           // counts as a failure while in flight
    bool open = false;              // begun, no verdict yet
  };

  explicit SignOnHistory(const Policy& policy);
  ~SignOnHistory();
  SignOnHistory(const SignOnHistory&) = delete;
  SignOnHistory& operator=(const SignOnHistory&) = delete;

  // The keyed hash (KeyedHash) of a password of `account`.
  Mac mac(const std::string& account, const std::string& password) const;

  // The source under which a sign-on of `account` from `address` is bounded and backs
  // off: the address itself when it is a device or has standing for the account (its
  // last outcome for it a success, no failure since), else ClientAddress::anywhere(),
  // the one source of all the account's other sign-ons. A sign-on bounded under
  // `anywhere` still keeps its own pair's turns as well.
  [[nodiscard]] ClientAddress boundSource(const ClientAddress& address, const std::string& account,
                                          long long nowMs) const;
  // When an attempt of `account` from `address` may begin: at or before `nowMs` is now.
  // A later time is when to ask again. The later of its pair's turn and, without
  // standing, the account's shared source's turn.
  [[nodiscard]] long long turn(const ClientAddress& address, const std::string& account, long long nowMs) const;
  // Its check begins, once its turn has come: from here it counts as a failure of its
  // pair, its address and its network until its verdict, and only from here may its
  // password be compared with anything. The attempt stays open until one of the
  // verdicts below.
  Attempt begin(const ClientAddress& address, const std::string& account, long long nowMs);
  // Compares the attempt's password as `comparison` does (a kept check, say), only
  // while the attempt is open (false otherwise, nothing compared). `comparison` says
  // whether it matched, or nothing (std::nullopt) when nothing was kept to compare it
  // with. Once compared, the attempt ends as a failure unless it succeeds, even when
  // its client leaves (`withdrawn`).
  template <class Comparison>
  [[nodiscard]] bool compare(Attempt& attempt, Comparison comparison) {
    if (!attempt.open) return false;
    const std::optional<bool> matched = comparison();
    if (!matched) return false;
    attempt.compared = true;
    return *matched;
  }
  // Whether the attempt's password (its keyed hash `mac`) is that of the account's
  // last success, from any address, within provenMs: a comparison as `compare` makes.
  // It changes nothing of where the attempt stands or when it is answered: a proven
  // attempt waited its turn, still counts, keeps its place in the queue, and only its
  // check signs it on.
  [[nodiscard]] bool proven(Attempt& attempt, const Mac& mac, long long nowMs);
  // The verdicts. A success keeps `mac` (when given) for `proven`; a failure is counted
  // as of its answer's time, and a proven attempt that fails is proven no more.
  // `withdrawn` ends an attempt that proved nothing (dropped before its check, or the
  // check itself failed) as if it had not begun, unless its password was compared
  // with something kept: that one counts as the failure it would have been.
  void succeeded(Attempt& attempt, long long nowMs, const Mac* mac = nullptr);
  void failed(Attempt& attempt, long long nowMs);
  void withdrawn(Attempt& attempt, long long nowMs);

  // The sign-ons parked for their turn behind an attempt: those of its bound source
  // and account.
  struct Parked {
    ClientAddress source;
    std::string account;
  };
  // How an attempt ended without a wrong password: signed on, or with no verdict on its
  // password (dropped before its check, or the check itself failed).
  enum class Ending { kSignedOn, kNoVerdict };
  // The one way a service ends an attempt without a wrong password, whichever the
  // ending: `succeeded` (with `mac`) or `withdrawn`, and the sign-ons parked behind it,
  // which the service asks for their turn again now rather than when this one would
  // have been answered had it failed. None when it was not open, or when it counted as
  // a failure after all (its password was compared with something kept): those behind
  // it wait for its answer, as behind any failure.
  [[nodiscard]] std::optional<Parked> ended(Attempt& attempt, Ending how, long long nowMs,
                                            const Mac* mac = nullptr);

  // Where a sign-on of `account` from `address` stands (see above); for an open
  // attempt, the attempt itself left out, whatever its password matched.
  Standing standing(const ClientAddress& address, const std::string& account, long long nowMs) const;
  Standing standing(const Attempt& attempt, long long nowMs) const;
  // Where the address stands by its outcomes, whatever the account.
  Standing standing(const ClientAddress& address, long long nowMs) const;

  // A check ran on a worker from `startedMs` to `endedMs` (of whatever kind).
  void checkTook(long long startedMs, long long endedMs);
  // When a failed attempt whose check ran from `startedMs` is answered: at its drawn
  // time, and no sooner than `startedMs` plus the longest check lately, nor than now.
  [[nodiscard]] long long answerAt(const Attempt& attempt, long long startedMs, long long nowMs) const;

  // A failure delay, drawn afresh (the one `begin` draws for each attempt).
  [[nodiscard]] long long drawFailureDelay();

  std::size_t pairs() const { return pairs_.size(); }
  std::size_t addresses() const { return addresses_.size(); }
  std::size_t inFlight() const { return flightPairs_.size(); }

 private:
  // Counts of failures by key, in fixed memory: kRows counters per key, each the sum of
  // every key that reaches it and forgotten a window after the last failure there; a
  // key's count and last failure are the least over its counters, never below its own.
  class Sketch {
   public:
    Sketch(std::size_t width, long long windowMs);
    struct Found {
      int count = 0;
      long long lastMs = -1;  // -1: none within the window
    };
    Found find(const std::array<std::uint64_t, 4>& cells, long long nowMs) const;
    void add(const std::array<std::uint64_t, 4>& cells, long long atMs, long long nowMs);

   private:
    struct Cell {
      std::int32_t count = 0;
      long long lastMs = -1;
    };
    [[nodiscard]] int countOf(const Cell& c, long long nowMs) const;
    const std::size_t width_;
    const long long windowMs_;
    std::vector<Cell> cells_;
  };
  struct Pair {
    ClientAddress address;
    std::string account;
    bool operator==(const Pair&) const = default;
  };
  struct PairHash {
    std::size_t operator()(const Pair& p) const {
      return std::hash<std::string>()(p.account) * 31 + p.address.hash();
    }
  };
  struct Success {
    long long lastMs = -1;
  };
  struct ProvenPassword {
    Mac mac{};
    long long lastMs = -1;
  };
  struct Flight {
    int count = 0;
    long long latestAnswerMs = 0;
  };
  using Cells = std::array<std::uint64_t, 4>;
  Cells cellsOf(char kind, const ClientAddress& address, const std::string* account) const;
  long long delayAfter(int failures) const;
  [[nodiscard]] long long turnOf(const Pair& pair, long long nowMs) const;
  [[nodiscard]] bool pairSignedOn(const Pair& pair, long long nowMs) const;
  [[nodiscard]] static Pair boundPair(const Attempt& attempt) { return Pair{attempt.source, attempt.account}; }
  [[nodiscard]] bool pooled(const Attempt& attempt) const { return !(attempt.source == attempt.address); }
  [[nodiscard]] int flightOf(const Pair& pair) const;
  [[nodiscard]] int flightAt(const ClientAddress& address) const;
  [[nodiscard]] int flightIn(const ClientAddress& network) const;
  void land(Attempt& attempt);
  Standing standingOf(const ClientAddress& address, const std::string& account, long long nowMs,
                      const Attempt* self) const;
  [[nodiscard]] bool addressFails(const ClientAddress& address, long long nowMs, int othersInFlight) const;
  void keepSuccess(const Pair& pair, long long nowMs);
  void keepProven(const std::string& account, long long nowMs, const Mac* mac);

  const Policy policy_;
  KeyedHash passwords_;
  KeyedHash cells_;
  std::mt19937_64 draws_;
  Sketch pairFailures_;
  Sketch addressFailures_;
  Sketch networkFailures_;  // counts the addresses that began failing there
  std::unordered_map<Pair, Success, PairHash> pairs_;
  std::unordered_map<std::string, std::size_t> pairsOfAccount_;
  std::unordered_map<ClientAddress, long long> addresses_;  // last success
  // The keyed hash of each account's last good password (bounded as the successes).
  std::unordered_map<std::string, ProvenPassword> proven_;
  // Attempts in flight (bounded by the callers' connections), by pair and, for those
  // without standing, by the account's shared source too.
  std::unordered_map<Pair, Flight, PairHash> flightPairs_;
  std::unordered_map<ClientAddress, int> flightAddresses_;
  std::unordered_map<ClientAddress, int> flightNetworks_;
  // The longest check of the current minute and of the one before.
  long long checksMinute_ = 0;
  long long longestCheckMs_[2] = {0, 0};
};

}  // namespace signon
