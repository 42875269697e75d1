// The web sign-on service: the web server asks it, over a unix socket (FastCGI,
// authorizer role), whether a request's HTTP Basic account and password sign on.
//
// One event thread reads the requests and answers them; password checks run through
// PAM in worker threads of their own, so a check, or the delay a failure costs, never
// holds up another request:
// - a password that signed the account on within Settings::keepMs (KeptChecks) is
//   answered at once, with no check;
// - an account that failed too often from an address waits its turn there
//   (tlld::SignOnHistory: per address and account, doubling, cleared by a success),
//   holding no worker;
// - a refused check (a wrong password, an unknown account, a locked one) is answered
//   once the delay PAM asked for has passed since the check began, and never sooner
//   than Settings::leastFailureDelayMs after it, so that timing does not tell which
//   names exist; the wait holds no worker either.
// A header that is no HTTP Basic sign-on, or whose name or password breaks the rules
// (webauth_credentials.h), is refused at once with a log record naming the account and
// the address. A signed-on account reaches the programs as REMOTE_USER.
#pragma once

#include <cstddef>
#include <string>

#include "loginsvc/tll_throttle.h"

namespace webauth {

struct Settings {
  std::string socketPath;
  std::string pamService = "kvtweb";
  std::string realm = "Tessel Manager";
  long long keepMs = 50000;
  long long leastFailureDelayMs = 2000;
  int workers = 4;
  tlld::SignOnHistory::Policy throttle;  // tlld's back-off
  std::size_t maxConnections = 1024;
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
