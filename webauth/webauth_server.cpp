#include "webauth/webauth_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ntshim/accounts/accounts.h"
#include "ntshim/accounts/secret_wipe.h"
#include "ntshim/eventlog/eventlog.h"
#include "signon/signon_client_address.h"
#include "signon/signon_fair_queue.h"
#include "signon/signon_history.h"
#include "signon/signon_password_check.h"
#include "signon/signon_timers.h"
#include "signon/signon_worker_pool.h"
#include "webauth/webauth_credentials.h"
#include "webauth/webauth_device_cookie.h"
#include "webauth/webauth_fastcgi.h"
#include "webauth/webauth_kept_checks.h"
#include "webauth/webauth_refusal_tally.h"
#include "webauth/webauth_socket_folder.h"
#include "ntshim/bypath/sockets.h"

namespace webauth {
namespace {

long long monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line on standard error (the journal, or the output file scripts/run keeps).
void logLine(const std::string& text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s kvtwebauth: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

void wipe(std::string& secret) { ntshim::wipeSecret(secret); }

// A password check handed to a worker (signon::WorkerPool), and its result.
struct Job {
  Job() = default;
  Job(std::uint64_t id, std::string account, std::string password,
      signon::SignOnHistory::Standing standing)
      : id(id), account(std::move(account)), password(std::move(password)), standing(standing) {}
  Job(Job&&) = default;
  Job& operator=(Job&&) = default;
  ~Job() { wipe(password); }

  std::uint64_t id = 0;
  std::string account;
  std::string password;
  signon::SignOnHistory::Standing standing = signon::SignOnHistory::Standing::kNew;
  ntshim::AuthResult result = ntshim::kAuthError;
  long long startedMs = 0;  // the check on its worker
  long long endedMs = 0;
};

// kQueued: its check waits for a worker in the fair queue (signon::SignOnQueue);
// kChecking: a worker has it.
enum class Phase { kReading, kTurn, kQueued, kChecking, kDelayed, kWriting };

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;
  Phase phase = Phase::kReading;
  FastCgiReader reader;
  std::string address;
  // The source its counts key on: its address (REMOTE_ADDR; an IPv6 client as its
  // /64), or the device it signed on from before when it shows that device's cookie
  // for its account.
  signon::ClientAddress countedSource;
  bool device = false;
  // The source its bound of waiting sign-ons keys on (SignOnHistory::boundSource): its
  // own with standing or a device, else the account's one source for everywhere else.
  signon::ClientAddress boundSource;
  Credentials credentials;
  // The account every count, bound and record keys on (signon::accountKey of the name
  // as sent, which credentials.account holds).
  std::string countedAccount;
  signon::SignOnHistory::Attempt attempt;  // from the start of its check to its verdict
  long long atMs = 0;        // the turn or the answer it waits for
  long long deadlineMs = 0;  // while reading the request or writing the answer
  bool waiting = false;      // holds one of its pair's waiting places
  bool gone = false;         // the web server closed it while its check ran
  std::string answer;
  std::size_t written = 0;
};

// The shared history's policy, with the failure delay this service was given (at
// least leastFailureDelayMs, plus the history's draw).
signon::SignOnHistory::Policy historyPolicy(const Settings& settings) {
  signon::SignOnHistory::Policy policy = settings.throttle;
  policy.failureDelayMs = settings.leastFailureDelayMs;
  return policy;
}

// The workers' password check: PAM's service (an unknown name costing a stand-in
// check, signon::checkPassword), or the check the tests put. PAM's own failure delay
// is taken over and not slept (the pool defers it): the history draws every
// failure's delay, counted from the start of the check.
signon::WorkerPool<Job>::Work checkOf(const Settings& settings) {
  return [steps = signon::systemCheckSteps(settings.pamService), check = settings.check](
             Job& job, const ntshim::DeferredFailDelay&) {
    job.startedMs = monotonicMs();
    job.result = check ? check(job.account, job.password) : signon::checkPassword(steps, job.account, job.password);
    wipe(job.password);
    job.endedMs = monotonicMs();
  };
}

// Sign-ons of one address (or device) and account.
using PairKey = std::pair<signon::ClientAddress, std::string>;
struct PairKeyHash {
  std::size_t operator()(const PairKey& p) const { return p.first.hash() * 31 + std::hash<std::string>()(p.second); }
};

// Refusals summed in the records (RefusalTally), each named by its cause.
constexpr const char* kBoundFull =
    "refused unchecked: as many of its account waited already from where it counts (its address with "
    "standing or its device, else every address without standing)";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Server {
 public:
  Server(const Settings& settings, int listenFd, int signalFd, int wakeFd)
      : settings_(settings),
        listenFd_(listenFd),
        signalFd_(signalFd),
        wakeFd_(wakeFd),
        kept_(settings.keepMs, 4096),
        devices_(settings.deviceCookieMs),
        history_(historyPolicy(settings)),
        workers_(checkOf(settings), wakeFd),
        started_(workers_.start(settings.workers)),
        queue_(started_) {}
  ~Server() {
    for (auto& [id, c] : connections_) {
      wipe(c->credentials.password);
      close(c->fd);
    }
  }

  // False when no worker could be started.
  [[nodiscard]] bool run();

 private:
  void accept(long long now);
  void read(Connection& c, long long now);
  [[nodiscard]] bool take(Connection& c, const char* data, std::size_t size, long long now);
  void clientGone(Connection& c);
  void start(Connection& c, long long now);
  void refuseUnchecked(Connection& c, long long now);
  void takeTurn(Connection& c, long long now);
  void leaveWaiting(Connection& c);
  void wakeWaiting(const std::optional<signon::SignOnHistory::Parked>& parked, long long now);
  [[nodiscard]] bool keptCheckMatches(Connection& c, long long now);
  void signOn(Connection& c, long long now, const signon::SignOnHistory::Mac& mac, bool checked);
  void dispatch(long long now);
  void logRefusal(const Connection& c, const char* cause, long long now);
  void takeResults(long long now);
  void runTimers(long long now);
  void answer(Connection& c, bool signedOn);
  void write(Connection& c);
  void drop(std::uint64_t id);
  Connection* find(std::uint64_t id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
  }

  const Settings settings_;
  const int listenFd_;
  const int signalFd_;
  const int wakeFd_;
  KeptChecks kept_;
  DeviceCookies devices_;
  signon::SignOnHistory history_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  // Declared after the connections: the workers stop before the connections go.
  signon::WorkerPool<Job> workers_;
  const int started_;  // workers
  // Checks wait here until a worker is free, shared out by client address (REMOTE_ADDR,
  // as tlld shares its workers by the terminal's address) and standing.
  signon::SignOnQueue<std::uint64_t> queue_;
  signon::TimerHeap<std::uint64_t> timers_;
  // The sign-ons of each address (or device) and account that wait (for their turn,
  // a worker or their check), at most Settings::maxWaitingPerPair.
  std::unordered_map<PairKey, std::vector<std::uint64_t>, PairKeyHash> waiting_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  long long acceptPausedUntilMs_ = 0;  // no descriptor was left for a new connection
  long long lastLimitLogMs_ = -60000;
  RefusalTally refusals_;               // refusals made without a check, summed
};

bool Server::run() {
  if (started_ == 0) {
    logLine("no worker thread could be started");
    return false;
  }
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  while (!stopping_) {
    long long now = monotonicMs();
    // At the connection or the descriptor limit, new connections wait in the backlog
    // until one closes (or, for descriptors, a moment passes: PAM's may be the ones).
    const bool accepting = connections_.size() < settings_.maxConnections && now >= acceptPausedUntilMs_;
    fds.assign({{accepting ? listenFd_ : -1, POLLIN, 0}, {signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
    ids.assign(3, 0);
    long long wakeAt = std::min(timers_.empty() ? now + 60000 : timers_.nextAtMs(), refusals_.nextDueMs(now));
    if (!accepting && acceptPausedUntilMs_ > now) wakeAt = std::min(wakeAt, acceptPausedUntilMs_);
    for (auto& [id, c] : connections_) {
      if (c->gone) continue;  // dropped once its check is back
      fds.push_back({c->fd, static_cast<short>(c->phase == Phase::kWriting ? POLLOUT : POLLIN), 0});
      ids.push_back(id);
      if (c->phase == Phase::kReading || c->phase == Phase::kWriting) wakeAt = std::min(wakeAt, c->deadlineMs);
    }
    const int timeout = static_cast<int>(std::clamp(wakeAt - now, 0LL, 60000LL));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      logLine(std::string("poll failed: ") + std::strerror(errno));
      return true;
    }
    now = monotonicMs();
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof info) > 0) stopping_ = true;
    }
    if (fds[2].revents != 0) {
      std::uint64_t count;
      (void)!::read(wakeFd_, &count, sizeof count);  // nothing to take: another pass of the loop reads it
    }
    takeResults(now);
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection* c = find(ids[i]);
      if (c == nullptr) continue;
      if (c->phase == Phase::kWriting) {
        write(*c);
      } else {
        read(*c, now);
      }
    }
    runTimers(now);
    for (const std::string& line : refusals_.due(now)) logLine(line);
    // A connection that sends nothing, or takes no answer, holds nothing for long.
    std::vector<std::uint64_t> idle;
    for (auto& [id, c] : connections_)
      if ((c->phase == Phase::kReading || c->phase == Phase::kWriting) && c->deadlineMs <= now) idle.push_back(id);
    for (std::uint64_t id : idle) drop(id);
    if (fds[0].revents != 0) accept(now);
  }
  return true;
}

void Server::accept(long long now) {
  while (connections_.size() < settings_.maxConnections) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Not accepted, so the socket stays readable: asking again at once would turn
        // on the same failure. Wait until a connection closes.
        acceptPausedUntilMs_ = now + 1000;
        if (now - lastLimitLogMs_ >= 60000) {
          lastLimitLogMs_ = now;
          logLine(std::string("no new connection could be taken (") + std::strerror(errno) + ", " +
                  std::to_string(connections_.size()) + " open): accepting waits until one closes");
        }
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = nextId_++;
    c->deadlineMs = now + settings_.idleMs;
    connections_.emplace(c->id, std::move(c));
  }
}

void Server::read(Connection& c, long long now) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(c.fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      // The web server gave up on the request (its client went away).
      clientGone(c);
      return;
    }
    if (got < 0) return;
    if (!take(c, buffer, static_cast<std::size_t>(got), now)) return;
  }
}

// Feeds what was read to the request's reader and acts on what it says: false when the
// connection has gone.
bool Server::take(Connection& c, const char* data, std::size_t size, long long now) {
  for (;;) {
    const bool started = c.phase != Phase::kReading;
    switch (c.reader.feed(data, size)) {
      case FastCgiReader::State::kMore:
        break;
      case FastCgiReader::State::kBroken:
        logLine(started ? "a request's connection went on with what is no FastCGI; it was ended"
                        : "a request that is no FastCGI authorizer request was refused");
        clientGone(c);
        return false;
      case FastCgiReader::State::kAborted:
        clientGone(c);
        return false;
      case FastCgiReader::State::kReady:
        if (started) break;  // what follows the parameters is read over
        {
          // May answer and drop the connection at once; else what came with the
          // parameters, then what is there already (the web server may have closed
          // it), is read on.
          const std::uint64_t id = c.id;
          start(c, now);
          if (find(id) == nullptr) return false;
          if (c.phase == Phase::kReading) return true;
          data = nullptr;
          size = 0;
          continue;
        }
    }
    return true;
  }
}

// The request's client has gone: a sign-on that waits (for its turn or a worker) is
// dropped unchecked, uncounted and unlogged, and the fair queue skips it; one that a
// worker has keeps its outcome (counted and logged when it comes back), then goes
// without an answer.
void Server::clientGone(Connection& c) {
  if (c.phase == Phase::kChecking) {
    c.gone = true;
    return;
  }
  drop(c.id);
}

void Server::start(Connection& c, long long now) {
  c.address = c.reader.param("REMOTE_ADDR");
  c.countedSource = signon::ClientAddress::fromText(c.address);
  const CredentialFault fault = readBasicCredentials(c.reader.paramView("HTTP_AUTHORIZATION"), c.credentials);
  if (fault != CredentialFault::kNone) {
    if (fault != CredentialFault::kMissing) logRefusal(c, describe(fault), now);
    answer(c, false);
    return;
  }
  // "d\bob", "x/bob" and "bob" are one account to every count, bound and record.
  c.countedAccount = signon::accountKey(c.credentials.account);
  // A browser that signed this account on before counts as its device, apart from the
  // guesses at its address.
  if (const auto device = devices_.verify(c.reader.paramView("HTTP_COOKIE"), c.countedAccount, now)) {
    c.countedSource = signon::ClientAddress::device(*device);
    c.device = true;
  }
  // The bound comes before any comparison of the password: a sign-on it refuses is
  // compared with nothing. Sign-ons without standing or a device share it, from
  // whatever address: a crowd of addresses waits as many as one address does.
  c.boundSource = history_.boundSource(c.countedSource, c.countedAccount, now);
  std::vector<std::uint64_t>& waiting = waiting_[{c.boundSource, c.countedAccount}];
  if (waiting.size() >= settings_.maxWaitingPerPair) {
    if (waiting.empty()) waiting_.erase({c.boundSource, c.countedAccount});
    refuseUnchecked(c, now);
    return;
  }
  waiting.push_back(c.id);
  c.waiting = true;
  takeTurn(c, now);
}

// Enough sign-ons of this account wait already from its address (or device), or, without
// standing there, from wherever it has none: this one is refused with
// no check, no comparison and no count, and the refusals are summed in the records
// with the others made without a check (RefusalTally). Its answer comes after a
// failure delay, as a wrong password's would: it holds no worker and no place in the
// queue, a client looping on it is slowed as a guesser is, and its timing tells nobody
// whether it was checked.
void Server::refuseUnchecked(Connection& c, long long now) {
  logRefusal(c, kBoundFull, now);
  wipe(c.credentials.password);
  if (settings_.leastFailureDelayMs <= 0) {
    answer(c, false);
    return;
  }
  c.phase = Phase::kDelayed;
  c.atMs = now + history_.drawFailureDelay();
  timers_.push(c.atMs, c.id);
}

void Server::takeTurn(Connection& c, long long now) {
  const long long turn = history_.turn(c.countedSource, c.countedAccount, now);
  if (turn > now) {
    c.phase = Phase::kTurn;
    c.atMs = turn;
    timers_.push(turn, c.id);
    return;
  }
  // Counted from here, as a failure until its check says otherwise; only from here is
  // its password compared with anything.
  c.attempt = history_.begin(c.countedSource, c.countedAccount, now);
  // What a guesser cannot make decides how soon it is answered: the device it signed
  // on from, or the standing its address earned for the account. Only those are
  // answered by a kept check at once; any other sign-on takes its place in the queue
  // whatever its password, and is compared when that place comes (dispatch).
  const signon::SignOnHistory::Standing standing = history_.standing(c.attempt, now);
  if ((c.device || standing == signon::SignOnHistory::Standing::kSignedOn) && keptCheckMatches(c, now)) return;
  c.phase = Phase::kQueued;
  queue_.push(c.countedSource, standing, c.id);
  dispatch(now);
}

// Compares the sign-on's password with the account's kept check, within its attempt,
// and signs it on with no check again when it is the password that signed the account
// on lately: true then (the connection may be gone).
bool Server::keptCheckMatches(Connection& c, long long now) {
  if (!history_.compare(c.attempt, [&] { return kept_.compare(c.credentials.account, c.credentials.password, now); }))
    return false;
  signon::SignOnHistory::Mac mac = history_.mac(c.countedAccount, c.credentials.password);
  signOn(c, now, mac, false);
  ntshim::wipeSecret(mac.data(), mac.size());
  return true;
}

void Server::leaveWaiting(Connection& c) {
  if (!c.waiting) return;
  const auto w = waiting_.find({c.boundSource, c.countedAccount});
  if (w != waiting_.end()) {
    std::erase(w->second, c.id);
    if (w->second.empty()) waiting_.erase(w);
  }
  c.waiting = false;
}

// An attempt has ended without a wrong password (signed on, gone before its password
// was compared, or the check itself failed: SignOnHistory::ended): the sign-ons parked
// for their turn behind it ask for it again now, instead of at the time it would have
// been answered had it failed.
void Server::wakeWaiting(const std::optional<signon::SignOnHistory::Parked>& parked, long long now) {
  if (!parked) return;
  const auto w = waiting_.find({parked->source, parked->account});
  if (w == waiting_.end()) return;
  const std::vector<std::uint64_t> ids = w->second;
  for (const std::uint64_t id : ids) {
    Connection* c = find(id);
    if (c != nullptr && c->phase == Phase::kTurn && c->atMs > now) takeTurn(*c, now);
  }
}

// The sign-on succeeded: counted, its password kept when PAM `checked` it (a kept
// check is not made longer by its own use: a changed password counts within keepMs),
// and answered (or dropped when its client has gone).
void Server::signOn(Connection& c, long long now, const signon::SignOnHistory::Mac& mac, bool checked) {
  leaveWaiting(c);
  const auto parked = history_.ended(c.attempt, signon::SignOnHistory::Ending::kSignedOn, now, &mac);
  if (checked) kept_.keep(c.credentials.account, c.credentials.password, now);
  if (c.gone) {
    drop(c.id);
  } else {
    answer(c, true);
  }
  wakeWaiting(parked, now);
}

// Hands waiting checks to the free workers, in the fair queue's order: by standing,
// and in turn by client address within a standing.
void Server::dispatch(long long now) {
  auto standing = [&](const signon::ClientAddress&, std::uint64_t id) {
    return history_.standing(find(id)->attempt, now);
  };
  auto live = [&](std::uint64_t id) {
    const Connection* c = find(id);
    return c != nullptr && c->phase == Phase::kQueued;
  };
  while (auto taken = queue_.next(standing, live)) {
    Connection* c = find(taken->request);
    // Its place has come: a kept check may spare the worker its check, not the wait.
    if (keptCheckMatches(*c, now)) {
      queue_.done(taken->standing);
      continue;
    }
    c->phase = Phase::kChecking;
    workers_.push(Job(c->id, c->credentials.account, c->credentials.password, taken->standing));
  }
}

// A refusal made without a check, summed with its like (RefusalTally): a flood of them
// writes a line a minute per cause and address, on time. The account is the one the
// counts key on once the name could be read (the name as sent beside it when it
// differs).
void Server::logRefusal(const Connection& c, const char* cause, long long now) {
  // A header that is not name:password names no account: nothing of it is written.
  std::string who = c.countedAccount.empty() && c.credentials.account.empty()
                        ? std::string("an account not read")
                        : "account " + ntshim::quoteLogText(c.countedAccount.empty() ? c.credentials.account
                                                                                     : c.countedAccount);
  if (!c.countedAccount.empty() && c.countedAccount != c.credentials.account)
    who += " (sent as " + ntshim::quoteLogText(c.credentials.account) + ")";
  // An IPv6 client is summed as its /64, as every count keys it.
  const std::string source = c.device ? std::string() : c.countedSource.text();
  std::string from = ntshim::quoteLogText(source.empty() ? c.address : source);
  if (c.device) from += " (its device)";
  for (const std::string& line : refusals_.count(cause, from, who, now)) logLine(line);
}

void Server::takeResults(long long now) {
  const std::deque<Job> finished = workers_.takeFinished();
  for (const Job& r : finished) {
    queue_.done(r.standing);
    history_.checkTook(r.startedMs, r.endedMs);
    Connection* c = find(r.id);
    if (c == nullptr) continue;
    leaveWaiting(*c);
    std::string who = "account " + ntshim::quoteLogText(c->countedAccount);
    if (c->countedAccount != c->credentials.account)
      who += " (sent as " + ntshim::quoteLogText(c->credentials.account) + ")";
    who += " from " + ntshim::quoteLogText(c->address);
    if (c->device) who += " (its device)";
    if (r.result == ntshim::kAuthOk) {
      signon::SignOnHistory::Mac mac = history_.mac(c->countedAccount, c->credentials.password);
      signOn(*c, now, mac, true);
      ntshim::wipeSecret(mac.data(), mac.size());
      continue;
    }
    switch (r.result) {
      case ntshim::kAuthBadPassword:
        logLine("sign-on refused: a wrong password or an unknown account, " + who);
        break;
      case ntshim::kAuthAccountLocked:
        logLine("sign-on refused: the account is locked or expired, " + who);
        break;
      case ntshim::kAuthPasswordExpired:
        logLine("sign-on refused: the password has expired, " + who);
        break;
      default:
        logLine("sign-on refused: the password check failed, " + who);
        break;
    }
    // A check that failed itself said nothing of the password: it ends as a sign-on
    // does, and the pair's parked sign-ons ask for their turn again now.
    std::optional<signon::SignOnHistory::Parked> parked;
    if (r.result != ntshim::kAuthError) {
      history_.failed(c->attempt, now);
    } else {
      parked = history_.ended(c->attempt, signon::SignOnHistory::Ending::kNoVerdict, now);
    }
    wipe(c->credentials.password);
    if (c->gone) {
      drop(c->id);
    } else {
      // Drawn by the history when the check was asked for, as for every failure, and
      // counted from then, and no sooner than the longest check lately after this one
      // began on its worker: neither the wait for a worker nor what the check cost
      // tells anything.
      c->phase = Phase::kDelayed;
      c->atMs = history_.answerAt(c->attempt, r.startedMs, now);
      timers_.push(c->atMs, c->id);
    }
    wakeWaiting(parked, now);
  }
  if (!finished.empty()) dispatch(now);
}

void Server::runTimers(long long now) {
  timers_.runDue(now, [&](long long atMs, std::uint64_t id) {
    Connection* c = find(id);
    if (c == nullptr || c->atMs != atMs) return;
    if (c->phase == Phase::kTurn) {
      takeTurn(*c, now);
    } else if (c->phase == Phase::kDelayed) {
      answer(*c, false);
    }
  });
}

void Server::answer(Connection& c, bool signedOn) {
  std::string headers;
  if (signedOn) {
    // The name has no control characters (webauth_credentials.h): it cannot end the line.
    headers = "Status: 200 OK\r\nVariable-REMOTE_USER: " + c.credentials.account +
              "\r\nVariable-AUTH_TYPE: Basic\r\n";
    // A browser that showed no valid device cookie for the account is given one on
    // this answer, whatever the request's method: lighttpd passes only Variable-* of an
    // authorizer's 200 on, as the program's environment, and the program sends it
    // (kDeviceCookieVariable).
    if (!c.device)
      headers += std::string("Variable-") + kDeviceCookieVariable + ": " +
                 devices_.setCookie(devices_.issue(c.countedAccount, monotonicMs()), c.reader.param("HTTPS") == "on") +
                 "\r\n";
    headers += "\r\n";
  } else {
    headers = "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" + settings_.realm +
              "\", charset=\"UTF-8\"\r\n";
    if (!settings_.refusalPage.empty())
      headers += "Content-Type: text/html; charset=utf-8\r\n\r\n" + settings_.refusalPage;
    else
      headers += "\r\n";
  }
  wipe(c.credentials.password);
  c.answer = fastCgiAnswer(c.reader.requestId(), headers);
  c.written = 0;
  c.phase = Phase::kWriting;
  c.deadlineMs = monotonicMs() + settings_.idleMs;
  write(c);
}

void Server::write(Connection& c) {
  while (c.written < c.answer.size()) {
    const ssize_t put = send(c.fd, c.answer.data() + c.written, c.answer.size() - c.written, MSG_NOSIGNAL);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) return;  // the rest when it can take it
    if (put <= 0) break;
    c.written += static_cast<std::size_t>(put);
  }
  drop(c.id);
}

void Server::drop(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  leaveWaiting(c);
  wipe(c.credentials.password);
  const long long now = monotonicMs();
  // An attempt that ends here proved nothing: the pair's next goes at once when it
  // was not compared either.
  const auto parked = history_.ended(c.attempt, signon::SignOnHistory::Ending::kNoVerdict, now);
  close(c.fd);
  connections_.erase(it);
  acceptPausedUntilMs_ = 0;  // a descriptor is free again
  wakeWaiting(parked, now);
}

// The listening socket at `path`: anyone who can reach it may connect, so its folder
// must let no account but the web server's (and root) in (socketFolderFault); a socket left by a run
// before is replaced, anything else at the name is left and refused.
int listenAt(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  struct stat st{};
  if (folder.empty() || bypath::statServiceSocketFolder(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "kvtwebauth: the socket's folder %s does not exist\n", folder.c_str());
    return -1;
  }
  if (const std::string fault = socketFolderFault(st, geteuid(), getegid()); !fault.empty()) {
    std::fprintf(stderr, "kvtwebauth: the socket's folder %s %s\n", folder.c_str(), fault.c_str());
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "kvtwebauth: the socket name %s is too long\n", path.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bypath::statServiceSocket(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "kvtwebauth: %s is not a socket\n", path.c_str());
      return -1;
    }
    // A socket a run before left; one that cannot be removed fails the bind below, which says so.
    (void)bypath::removeServiceSocket(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The folder decides who connects; the socket itself is open to whoever reaches it.
  const mode_t old = umask(0111);
  const bool bound = bypath::bindServiceSocket(fd, address) == 0;
  umask(old);
  if (!bound || listen(fd, 256) != 0) {
    std::fprintf(stderr, "kvtwebauth: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

constexpr rlim_t kReservedDescriptors = 64;

}  // namespace

int serve(const Settings& settings) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  const FileDescriptor signals(signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC));
  const FileDescriptor wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  const FileDescriptor listening(listenAt(settings.socketPath));
  if (signals.get() < 0 || wake.get() < 0 || listening.get() < 0) return 1;
  // Each connection takes a descriptor; PAM's modules, the log and the service's own
  // take some more, so the connections stop short of the limit.
  Settings bounded = settings;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
    bounded.maxConnections = std::min<std::size_t>(bounded.maxConnections, room);
  }
  logLine("listening at " + settings.socketPath + " (at most " + std::to_string(bounded.maxConnections) +
          " connections)");
  {
    Server server(bounded, listening.get(), signals.get(), wake.get());
    if (!server.run()) {
      // On the way out: a socket left behind is removed by the next start.
      (void)bypath::removeServiceSocket(settings.socketPath.c_str());
      return 1;
    }
  }
  // On the way out: a socket left behind is removed by the next start.
  (void)bypath::removeServiceSocket(settings.socketPath.c_str());
  logLine("stopped");
  return 0;
}

}  // namespace webauth
