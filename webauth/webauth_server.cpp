#include "webauth/webauth_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ntshim/accounts/accounts.h"
#include "webauth/webauth_credentials.h"
#include "webauth/webauth_fastcgi.h"
#include "webauth/webauth_kept_checks.h"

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

// The throttle's key of an address: an IPv4 address as it is, any other text folded
// to 32 bits (two addresses that fold alike share their failures, never more).
std::uint32_t addressKey(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return ntohl(v4.s_addr);
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : address) hash = (hash ^ c) * 16777619u;
  return hash;
}

void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

struct Job {
  std::uint64_t id;
  std::string account;
  std::string password;
};

struct Result {
  std::uint64_t id;
  ntshim::AuthResult result;
  unsigned long delayUs;
  long long startedMs;  // when the check began
};

// The worker threads: each takes a check, asks PAM with the failure delay deferred
// (ntshim::DeferredFailDelay), and hands the result back, waking the event thread.
class Checkers {
 public:
  Checkers(const std::string& service, int count, int wakeFd) : service_(service), wakeFd_(wakeFd) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Checkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (Job& job : jobs_) wipe(job.password);
  }
  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  std::deque<Result> takeResults() {
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
  }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Result result{job.id, ntshim::kAuthError, 0, monotonicMs()};
      {
        ntshim::DeferredFailDelay delay;
        result.result = ntshim::authenticate(service_, job.account, job.password);
        result.delayUs = delay.microseconds();
      }
      wipe(job.password);
      {
        std::lock_guard lock(mutex_);
        results_.push_back(result);
      }
      const std::uint64_t one = 1;
      if (write(wakeFd_, &one, sizeof one) < 0) {
        // the counter is full: the event thread is awake anyway
      }
    }
  }

  const std::string service_;
  const int wakeFd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::deque<Result> results_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

enum class Phase { kReading, kTurn, kChecking, kDelayed, kWriting };

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;
  Phase phase = Phase::kReading;
  FastCgiReader reader;
  std::string address;
  std::uint32_t key = 0;
  Credentials credentials;
  tlld::SignOnHistory::Attempt attempt;  // from the start of its check to its verdict
  long long atMs = 0;  // the turn or the answer it waits for
  std::string answer;
  std::size_t written = 0;
};

// The shared history's policy, with the failure delay this service was given: at
// least leastFailureDelayMs, plus a draw of up to a quarter of it.
tlld::SignOnHistory::Policy historyPolicy(const Settings& settings) {
  tlld::SignOnHistory::Policy policy = settings.throttle;
  policy.failureDelayMs = settings.leastFailureDelayMs;
  policy.failureDelaySpreadMs = settings.leastFailureDelayMs / 4;
  return policy;
}

struct Timer {
  long long atMs;
  std::uint64_t id;
  bool operator>(const Timer& other) const { return atMs > other.atMs; }
};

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
        history_(historyPolicy(settings)),
        checkers_(settings.pamService, settings.workers, wakeFd) {}
  ~Server() {
    for (auto& [id, c] : connections_) {
      wipe(c->credentials.password);
      close(c->fd);
    }
  }

  void run();

 private:
  void accept();
  void read(Connection& c, long long now);
  void start(Connection& c, long long now);
  void takeTurn(Connection& c, long long now);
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
  tlld::SignOnHistory history_;
  Checkers checkers_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
};

void Server::run() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  while (!stopping_) {
    fds.assign({{listenFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
    ids.assign(3, 0);
    for (auto& [id, c] : connections_) {
      if (c->phase == Phase::kChecking) continue;  // seen once its check is back
      fds.push_back({c->fd, static_cast<short>(c->phase == Phase::kWriting ? POLLOUT : POLLIN), 0});
      ids.push_back(id);
    }
    int timeout = -1;
    if (!timers_.empty())
      timeout = static_cast<int>(std::max(0LL, std::min(timers_.top().atMs - monotonicMs(), 60000LL)));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      logLine(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    const long long now = monotonicMs();
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof info) > 0) stopping_ = true;
    }
    if (fds[2].revents != 0) {
      std::uint64_t count;
      if (::read(wakeFd_, &count, sizeof count) < 0) {
        // nothing to take: another pass of the loop reads it
      }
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
    if (fds[0].revents != 0) accept();
  }
}

void Server::accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (connections_.size() >= settings_.maxConnections) {
      close(fd);  // the web server answers that request as it answers a service that is down
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = nextId_++;
    connections_.emplace(c->id, std::move(c));
  }
}

void Server::read(Connection& c, long long now) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(c.fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      // The web server gave up on the request (its client went away).
      drop(c.id);
      return;
    }
    if (got < 0) return;
    if (c.phase != Phase::kReading) continue;  // what follows the parameters is not needed
    switch (c.reader.feed(buffer, static_cast<std::size_t>(got))) {
      case FastCgiReader::State::kMore:
        break;
      case FastCgiReader::State::kBroken:
        logLine("a request that is no FastCGI authorizer request was refused");
        drop(c.id);
        return;
      case FastCgiReader::State::kReady:
        // May answer and drop the connection at once; the rest is read on the next pass.
        start(c, now);
        return;
    }
  }
}

void Server::start(Connection& c, long long now) {
  c.address = c.reader.param("REMOTE_ADDR");
  c.key = addressKey(c.address);
  const CredentialFault fault = readBasicCredentials(c.reader.param("HTTP_AUTHORIZATION"), c.credentials);
  if (fault != CredentialFault::kNone) {
    if (fault != CredentialFault::kMissing) {
      logLine("refused a malformed sign-on of account " + quotedForLog(c.credentials.account) +
              " from " + quotedForLog(c.address) + ": " + describe(fault));
    }
    answer(c, false);
    return;
  }
  if (kept_.holds(c.credentials.account, c.credentials.password, now)) {
    answer(c, true);
    return;
  }
  takeTurn(c, now);
}

void Server::takeTurn(Connection& c, long long now) {
  const long long turn = history_.turn(c.key, c.credentials.account, now);
  if (turn > now) {
    c.phase = Phase::kTurn;
    c.atMs = turn;
    timers_.push({turn, c.id});
    return;
  }
  // Counted from here, as a failure until its check says otherwise.
  c.attempt = history_.begin(c.key, c.credentials.account, now);
  c.phase = Phase::kChecking;
  checkers_.push({c.id, c.credentials.account, c.credentials.password});
}

void Server::takeResults(long long now) {
  for (const Result& r : checkers_.takeResults()) {
    Connection* c = find(r.id);
    if (c == nullptr) continue;
    const std::string who = "account " + quotedForLog(c->credentials.account) + " from " +
                            quotedForLog(c->address);
    if (r.result == ntshim::kAuthOk) {
      history_.succeeded(c->attempt, now);
      kept_.keep(c->credentials.account, c->credentials.password, now);
      answer(*c, true);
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
    if (r.result != ntshim::kAuthError) {
      history_.failed(c->attempt, now);
    } else {
      history_.withdrawn(c->attempt);
    }
    wipe(c->credentials.password);
    // Drawn by the history when the check began, as for every failure, and counted
    // from then, so that the time a password hash takes (none for an unknown name) is
    // inside the delay and tells nothing.
    c->phase = Phase::kDelayed;
    c->atMs = std::max(now, c->attempt.failureAnswerMs);
    timers_.push({c->atMs, c->id});
  }
}

void Server::runTimers(long long now) {
  while (!timers_.empty() && timers_.top().atMs <= now) {
    const Timer t = timers_.top();
    timers_.pop();
    Connection* c = find(t.id);
    if (c == nullptr || c->atMs != t.atMs) continue;
    if (c->phase == Phase::kTurn) {
      takeTurn(*c, now);
    } else if (c->phase == Phase::kDelayed) {
      answer(*c, false);
    }
  }
}

void Server::answer(Connection& c, bool signedOn) {
  std::string headers;
  if (signedOn) {
    // The name has no control characters (webauth_credentials.h): it cannot end the line.
    headers = "Status: 200 OK\r\nVariable-REMOTE_USER: " + c.credentials.account +
              "\r\nVariable-AUTH_TYPE: Basic\r\n\r\n";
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
  wipe(it->second->credentials.password);
  history_.withdrawn(it->second->attempt);
  close(it->second->fd);
  connections_.erase(it);
}

// The listening socket at `path`: anyone who can reach it may connect, so its folder
// must let no account but the web server's (and root) in; a socket left by a run
// before is replaced, anything else at the name is left and refused.
int listenAt(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  struct stat st{};
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "kvtwebauth: the socket's folder %s does not exist\n", folder.c_str());
    return -1;
  }
  if ((st.st_mode & S_IRWXO) != 0) {
    std::fprintf(stderr, "kvtwebauth: the socket's folder %s lets other accounts in (mode %o)\n",
                 folder.c_str(), st.st_mode & 07777);
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "kvtwebauth: the socket name %s is too long\n", path.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "kvtwebauth: %s is not a socket\n", path.c_str());
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The folder decides who connects; the socket itself is open to whoever reaches it.
  const mode_t old = umask(0111);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 256) != 0) {
    std::fprintf(stderr, "kvtwebauth: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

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
  logLine("listening at " + settings.socketPath);
  {
    Server server(settings, listening.get(), signals.get(), wake.get());
    server.run();
  }
  unlink(settings.socketPath.c_str());
  logLine("stopped");
  return 0;
}

}  // namespace webauth
