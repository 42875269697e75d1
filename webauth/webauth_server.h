// The web sign-on service: the web server asks it, over a unix socket (FastCGI,
// authorizer role), whether a request's HTTP Basic account and password sign on.
//
// One event thread reads the requests and answers them; password checks run through
// PAM in worker threads of their own, so a check, or the delay a failure costs, never
// holds up another request:
// - every count, bound and record keys on the account as the check sees it
//   (signon::accountKey: "d\bob" and "Bob" are "bob"), never on the name as sent, and
//   on the address the web server saw (REMOTE_ADDR: an IPv4 address whole, an IPv6
//   client as its /64, signon::ClientAddress), or on the device a browser signed on
//   from before when it shows that device's cookie for the account (DeviceCookies):
//   the owner's way past guessers at its own address rests on that cookie, which the
//   guessers do not have;
// - every comparison of a sent password is an attempt (signon::SignOnHistory): the
//   bound of waiting sign-ons below is applied first (one it refuses is compared with
//   nothing), then the sign-on waits its turn in its pair's series, and only then is
//   its password compared with anything: with the account's kept check (a password
//   that signed it on within Settings::keepMs, KeptChecks, is answered with no PAM
//   check), or by PAM. How soon it is answered rests only on what a guesser cannot
//   make: a sign-on that shows its device's cookie, or whose address signed the
//   account on last time (no failure since), is compared with the kept check at once;
//   any other takes its place in the queue to the workers whatever its password, and
//   is compared when that place comes (a kept check then spares the worker its check,
//   never the wait). Once compared, the attempt counts as a failure unless it
//   succeeds, even when its client leaves;
// - a sign-on waiting for its turn behind another of its source and account asks
//   again the moment that one ends without a wrong password (signs on, goes before its
//   password was compared, or its check fails with no verdict: SignOnHistory::ended),
//   not when that one would have been answered had it failed;
// - a signed-on request that shows no valid device cookie for its account is given
//   one, whatever its method: lighttpd passes no header of an authorizer's 200 but
//   Variable-*, which become the program's environment, so the Set-Cookie value goes
//   to the program as kDeviceCookieVariable and the program sends it with its answer;
// - checks wait for a free worker in the fair queue that tlld uses too
//   (signon::SignOnQueue): by the standing of their address and account (signed on
//   last time, new, failing; the failing never hold more than their share of the
//   workers), and within a standing in turn by client address (REMOTE_ADDR), so that
//   however many checks one address or a crowd of addresses queue, another address's
//   check is taken within one round;
// - an account that failed too often from an address waits its turn there
//   (signon::SignOnHistory: per address and account, doubling up to Policy::maxDelayMs;
//   a success lifts neither the count nor the wait, which end a window after the last
//   failure), holding no worker; an account's sign-ons from every address without
//   standing for it share one such series (SignOnHistory::boundSource), however many
//   addresses or networks they come from. At most Settings::maxWaitingPerPair
//   sign-ons of one source and account wait at once (for their turn or a worker): of
//   its device, of an address with standing, or of all the account's other addresses
//   together; one more is refused unchecked, uncompared and uncounted, answered after
//   a failure delay as a wrong password is (it holds no worker), and such refusals
//   are summed in the records with the malformed ones (RefusalTally);
// - a refused check (a wrong password, an unknown account, a locked one) is answered
//   a failure delay after its check was asked for (before it waited for a worker):
//   drawn afresh by the history for every failure (Settings::leastFailureDelayMs plus
//   the history's spread), copied from nothing, with PAM's own delay taken over; an
//   unknown name costs a stand-in hash as a real one costs PAM's
//   (signon::checkPassword), so that timing does not tell which names exist, even
//   when the checks wait for workers; the wait holds no worker either;
// - a sign-on whose client has gone (the web server closes the connection or aborts
//   the request) is dropped where it waits: neither checked, nor counted, nor logged,
//   unless its password was compared already (it counts as a failure then). One
//   whose check has begun is counted and logged as its answer says. (lighttpd
//   closes the connection when its client's breaks; a client that only closes its
//   side is still waited for there, so its sign-on stays: the bound above keeps
//   such leftovers few.)
// A header that is no HTTP Basic sign-on, or whose name or password breaks the rules
// (webauth_credentials.h), is refused at once, and such refusals are logged summed, a
// record a minute per cause and address (RefusalTally). Every copy of a password the
// service reads (the FastCGI records, the header's Base64, its decoding, the check's
// copy) is wiped before it is freed. A signed-on account reaches the programs as REMOTE_USER. The address is
// the web server's REMOTE_ADDR: behind a proxy, the web server takes the client's own
// from the proxies it trusts (mod_extforward, docs/administration.md).
//
// What a connection may hold is bounded: a connection that has not sent its request
// within Settings::idleMs, or not taken its answer within as long, is ended; what one
// request sends is bounded (FastCgiReader::kMaxRequestBytes); the service holds at
// most Settings::maxConnections connections, fewer when its descriptor limit is lower,
// and while it is at either limit it stops accepting (the web server's connections
// wait in the socket's backlog) instead of turning on a failing accept.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "signon/signon_history.h"
#include "ntshim/accounts/accounts.h"

namespace webauth {

struct Settings {
  std::string socketPath;
  std::string pamService = "kvtweb";
  std::string realm = "Tessel Manager";
  long long keepMs = 50000;
  long long leastFailureDelayMs = 2000;
  int workers = 4;
  signon::SignOnHistory::Policy throttle;  // tlld's back-off
  // Sign-ons of one bound source (SignOnHistory::boundSource) and account that wait at once.
  std::size_t maxWaitingPerPair = 3;
  // How long a device cookie (DeviceCookies) counts after the sign-on that issued it.
  long long deviceCookieMs = 30LL * 24 * 3600 * 1000;
  long long idleMs = 10000;
  std::size_t maxConnections = 4096;
  // The password check, in a worker thread; empty: PAM's service pamService. Tests put
  // a check of their own.
  std::function<ntshim::AuthResult(const std::string& account, const std::string& password)> check;
  // The page sent with a refusal (the web server's own 401 page, as HTML), or none.
  // The web server shows the sign-on service's answer as it stands: it cannot put its
  // error page in, since the programs behind the same URLs answer with their own.
  std::string refusalPage;
};

// How long a kept check holds by default: a changed password or a locked account
// counts within a minute.
inline constexpr int kDefaultKeepSeconds = 50;

// Serves until SIGTERM or SIGINT (which the caller has blocked in every thread).
// 0 after a stop, 1 when the socket could not be set up (said on standard error).
int serve(const Settings& settings);

}  // namespace webauth
