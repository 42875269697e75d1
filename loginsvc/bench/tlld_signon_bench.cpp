// Sign-ons per second of tlld at several numbers of concurrent terminals, with the
// latency of one sign-on (connect, announce, authenticate, every reply read), against
// the PAM authentication alone measured in the same run with the same concurrency,
// and against the same exchange of bytes over the loopback interface with a server
// that answers at once: what is left over both is tlld's own work.
//
//   tlld_signon_bench <tlld binary> <fake accounts passdb> [sign-ons per level]
//                     [clients...]
//
// Without a list of client counts it measures 1, 10 and 50, each with the same number
// of sign-ons in all (5000 by default): every sign-on leaves a connection in TIME-WAIT
// on the loopback interface for a minute, so the total stays well below the ports
// other programs on the machine need. Runs under the fake accounts
// (run-signon-bench does that).
//
// Then it measures valid sign-ons of one account, each from a terminal that signed on
// before, under hostile loads, each failure of the load followed by PAM's failure delay
// (2 s asked, as pam_unix asks without "nodelay") and every password check made to take
// KVT_BENCH_CHECK_SECONDS longer (0.05 by default), as a costly hash would:
// - idle and flood: 2,000 connections from 500 addresses that send nothing, each
//   opened again at once when tlld closes it, and 300 connections from 30 addresses
//   looping wrong passwords for the same account;
// - announce: 2,000 connections from one /24 (8 from each of 250 addresses) that
//   announce every 3.5 s and never sign on; with a terminal that sends its request
//   only 1.5 s after its connect;
// - wide flood: 1,000 connections from 300 addresses looping wrong passwords;
// - router: 50 terminals behind one address, with 2 connections from that address
//   looping wrong passwords for another account;
// - signed-on attacker: carol signs on from 300 addresses, which then loop wrong
//   passwords for bob;
// - router, announcing: 50 terminals behind one address, each signing on every 15 s,
//   with 40 connections from it that announce every 3 s;
// - router, slow guesses: the same, with 8 connections from it sending wrong passwords
//   for alice a byte at a time;
// - 1000 addresses: each loops wrong passwords;
// - back-off and names: one address loops wrong passwords for bob while 500 addresses
//   send names no account has (the guesser's answers are counted apart);
// - name timing: unknown names looped from one address, and the latency of a wrong
//   password against that of an unknown name;
// - series: one terminal at 127.0.9.5 guesses bob's password, each guess once the
//   answer to the one before has come: the rate the others are measured against;
// - burst: 100 connections opened at once from 127.0.9.6, each a different password
//   for bob, the right one last;
// - proven burst: 201 connections at once from 127.0.9.14, 200 wrong passwords for bob
//   and the right one last, bob having signed on before: its password waits its turn
//   as the guesses do (checked no faster than the series, found no sooner);
// - prefixed burst: the same from 127.0.9.9, each wrong password under a domain prefix
//   of its own ("d0\bob" ...): checked no faster than the burst;
// - owner at the guessers' address: 40 connections from 127.0.9.11 loop wrong
//   passwords for bob while bob's owner, signed on before from other addresses, signs
//   on from 127.0.9.11 every second (goal: each within 2 s);
// - first sign-on at the guessers' address: the same for carol, who never signed on
//   (what is left to guessers: the time until she is served);
// - real and unknown names: rounds of 60 sign-ons at once from one /24, a wrong
//   password for bob and an unknown name in turn: the medians of their answers and
//   the Mann-Whitney z between them (goal: within the noise, |z| < 2);
// - crowd, new account / crowd, account signed on before: 101 addresses of three /24s
//   send carol's password at once, the right one 75th among 100 wrong ones, carol
//   never signed on, or signed on just before from another address: the right one is
//   found no sooner for having signed on; the crowd's sign-ons take one series of
//   turns, so those still waiting ten seconds past the load's time are reported (a
//   wrong answer or a reset fails the run);
// - crowd of one /24: 40 clients guess bob's password, each guess from a new address
//   of 127.13.0.x, while one address guesses alice's in series: the crowd's checks
//   against one address's (no more), while bob's owners sign on from their standing
//   addresses;
// - router, a hundred terminals: 100 terminals behind one address sign on at once,
//   each staying connected 3 s after: every one answered (signed on, or an error and
//   then an orderly end), none reset;
// - site, announcing: a terminal signs on every second from an address where 40
//   connections announce every 3.5 s (goal: each within 2 s);
// - filled table: carol signs on from KVT_BENCH_FILL addresses (4,300 by default), one
//   of them 127.0.9.7, which then guesses bob's password in series;
// - wiping guesser: 127.0.9.8 guesses bob's password in series while 50 connections
//   from the same address send names no account has.
// For the guessing loads it reports the guesses at bob checked (answered ERROR 7) per
// minute.
// It reports p50, p99 and max of the latency of the terminals that signed on before
// and of a terminal that signs on from a new address each time (as an account the load
// does not guess: from a new address, an account's sign-on waits with the guesses at it), how many of theirs
// were refused (ERROR 1) or dropped (no whole answer), the load's connections refused
// with ERROR 1, and tlld's peak memory (VmHWM). KVT_BENCH_FLOOD_SECONDS bounds each run (30
// by default; 0 leaves them out); KVT_BENCH_LOADS picks some of them by name, or leaves
// some out.
//
// All traffic goes to 127.0.0.0/8; every loop is bounded by its count or its time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ntshim/accounts/accounts.h"
#include "tests/tlld/tlld_load.h"
#include "tests/tlld/tlld_bench_start.h"
#include "tests/tlld/tlld_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double perSecond = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  int failures = 0;
};

// Runs `work` on `clients` threads, each `count` times, timing every call.
template <class Work>
Figures measure(int clients, int count, Work work) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!work(c)) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.perSecond = clients * count / seconds;
  auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
  f.p50Ms = at(0.50);
  f.p99Ms = at(0.99);
  f.maxMs = all.back();
  f.failures = failures;
  return f;
}

// CPU seconds (user and system) the process has used so far; 0 when unknown.
double cpuSeconds(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char text[1024] = "";
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // Fields after the command name (which may hold blanks) start after the last ')'.
  const char* p = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                  &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void print(const char* what, const Figures& f) {
  std::printf("  %-9s %10.1f /s   p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms   %d failed\n", what,
              f.perSecond, f.p50Ms, f.p99Ms, f.maxMs, f.failures);
}

// A server that answers a sign-on's exchange at once: the announce (a request header,
// two replies of 12 bytes in all) and the authentication (a header and the name and
// password, the replies of about 234 bytes tlld sends for the test's accounts). Its
// threads each wait in accept on the one listening socket, so no connection is handed
// from thread to thread: the loopback interface's own cost, the floor under tlld's.
class LoopbackExchange {
 public:
  static constexpr std::size_t kAnnounce = 22, kAnnounceReply = 12;
  static constexpr std::size_t kAuthReply = 234;

  explicit LoopbackExchange(int threads) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 256) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { serve(); });
  }
  ~LoopbackExchange() {
    // Wakes the threads waiting in accept; each then sees the socket shut.
    ::shutdown(listener_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }

  // One terminal's side: connect from `from`, announce, authenticate with `data` bytes
  // of name and password, read the replies.
  bool signOn(const char* from, std::size_t data) const {
    tlld::test::Terminal t(port_, from);
    if (!t.connected()) return false;
    std::vector<std::uint8_t> request(kAnnounce + data);
    request[kAnnounce - 2] = static_cast<std::uint8_t>(data >> 8);
    request[kAnnounce - 1] = static_cast<std::uint8_t>(data);
    std::vector<std::uint8_t> reply(kAuthReply);
    return t.sendRaw({request.begin(), request.begin() + kAnnounce}) &&
           receive(t.fd(), reply.data(), kAnnounceReply) && t.sendRaw(request) &&
           receive(t.fd(), reply.data(), kAuthReply);
  }

 private:
  static bool receive(int fd, std::uint8_t* out, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const ssize_t n = ::recv(fd, out + done, count - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool send(int fd, const std::uint8_t* bytes, std::size_t count) {
    return ::send(fd, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
  }
  void serve() {
    std::vector<std::uint8_t> buffer(1024);
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The authentication request: a header whose last two bytes give the data's length.
      if (receive(fd, buffer.data(), kAnnounce) && send(fd, buffer.data(), kAnnounceReply) &&
          receive(fd, buffer.data(), kAnnounce)) {
        const std::size_t data = (std::size_t{buffer[kAnnounce - 2]} << 8) | buffer[kAnnounce - 1];
        if (data <= buffer.size() && receive(fd, buffer.data(), data)) send(fd, buffer.data(), kAuthReply);
      }
      // Waits for the terminal to close first, as tlld does, so the TIME-WAIT stays
      // on the terminal's side.
      while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<std::thread> threads_;
};

// A value of kB from /proc/<pid>/status ("VmHWM", "VmRSS"); 0 when unknown.
long statusKb(pid_t pid, const char* name) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  const std::size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, name, length) == 0 && line[length] == ':')
      kb = std::atol(line + length + 1);
  std::fclose(f);
  return kb;
}

// A hostile load and the terminals that sign on meanwhile: `signers` terminals, each
// from an address of its own (or all from `signersFrom`, as behind a router), each
// signed on once before the load starts (the standing of their addresses), then again
// every 50 ms until the time is up; and one terminal that signs on from a new address
// each time, every 200 ms, as an account the load does not guess (`freshAccount`). With
// `slowTerminal`, one more terminal connects and sends its request only 1.5 s later,
// again and again. `prepare` runs before the load (the attacker's own sign-ons);
// `watched` is a part of the load whose answered wrong passwords are told apart.
// With `timeNames`, one more client asks, one after the other, with a wrong password
// for bob and with a name no account has, and the latency of each is reported.
struct Scenario {
  const char* name;
  const char* what;
  void (*load)(tlld::test::LoadDriver&);
  const char* signersFrom;
  int signers;
  bool slowTerminal;
  void (*prepare)(int port) = nullptr;
  void (*watched)(tlld::test::LoadDriver&) = nullptr;
  bool timeNames = false;
  // How often each of the `signers` signs on; they start spread over that time.
  int signEveryMs = 50;
  // A guesser at bob's password, run beside the load until the deadline: the guesses
  // it had checked (answered ERROR 7) by then.
  long (*guess)(int port, Clock::time_point deadline) = nullptr;
  // What the guess's figure counts, when not the guesses at bob checked.
  const char* guessCounts = nullptr;
  // The account the terminal at a new address each time signs on: one the load does
  // not guess, since a new address without standing for an account waits with the
  // guesses at it (they share one series of turns, as one address's do).
  const char* freshAccount = "carol";
};

// How many addresses the filled table's account signs on from (KVT_BENCH_FILL).
int gFill = 4300;
// What a guesser has to say beside its figure.
std::string gGuessNote;
// Set by a guesser that saw a wrong answer (a reset, an answer missing): the run fails.
bool gGuessFailed = false;

bool refusedAsWrong(const tlld::test::Reply& r) {
  return r.type == tlld::kReplyError && r.code == tlld::kErrBadUserOrPassword;
}

// One terminal at `from` guesses `account`'s password (bob's), each guess on a
// connection of its own once the answer to the one before has come: the guesses
// answered before `deadline`.
long guessInSeries(int port, const char* from, Clock::time_point deadline, const char* account = "bob") {
  long checked = 0;
  for (int i = 0; Clock::now() < deadline; ++i) {
    tlld::test::Terminal t(port, from);
    if (!t.connected() || !t.sendAuthentication(account, "guess-" + std::to_string(i))) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const tlld::test::Reply r = t.read(static_cast<int>(std::max<long long>(left.count(), 1)));
    if (Clock::now() >= deadline || !refusedAsWrong(r)) break;
    ++checked;
  }
  return checked;
}

// `count` connections opened at once from `from`, each with a different password for
// bob, the right one last; `prefixed`: each wrong one under a domain prefix of its own
// ("d0\bob" ...), which must count as bob all the same. The guesses answered before
// `deadline`.
long guessInBurst(int port, const char* from, Clock::time_point deadline, bool prefixed = false, int count = 100) {
  const Clock::time_point begun = Clock::now();
  std::vector<std::unique_ptr<tlld::test::Terminal>> burst;
  for (int i = 0; i < count; ++i) {
    burst.push_back(std::make_unique<tlld::test::Terminal>(port, from));
    const std::string name = prefixed && i < count - 1 ? "d" + std::to_string(i) + "\\bob" : "bob";
    burst.back()->sendAuthentication(name, i == count - 1 ? "bob-secret-2" : "guess-" + std::to_string(i));
  }
  long checked = 0;
  bool signedOn = false;
  double signedOnAfter = 0;
  std::vector<bool> answered(burst.size(), false);
  while (Clock::now() < deadline) {
    for (std::size_t i = 0; i < burst.size(); ++i) {
      if (answered[i] || !burst[i]->hasBytesWaiting()) continue;
      answered[i] = true;
      const auto replies = burst[i]->readUntilDoneOrError();
      if (replies.size() == 9 && !signedOn) {
        signedOn = true;
        signedOnAfter = std::chrono::duration<double>(Clock::now() - begun).count();
      }
      if (replies.size() == 1 && refusedAsWrong(replies[0])) ++checked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char note[160];
  if (signedOn) {
    std::snprintf(note, sizeof note, "the right password (sent last) signed on after %.1f s, %ld guesses checked by the end",
                  signedOnAfter, checked);
  } else {
    std::snprintf(note, sizeof note, "the right password (sent last) not answered yet");
  }
  gGuessNote = note;
  return checked;
}

// The Mann-Whitney z of two samples (how far apart their ranks are, in standard
// deviations; within about 2 either way is noise).
double mannWhitneyZ(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty()) return 0;
  std::vector<std::pair<double, int>> all;
  for (double x : a) all.push_back({x, 0});
  for (double x : b) all.push_back({x, 1});
  std::sort(all.begin(), all.end());
  double rankSumA = 0;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    const double rank = (i + 1 + j) / 2.0;  // ties share their mean rank
    for (std::size_t k = i; k < j; ++k)
      if (all[k].second == 0) rankSumA += rank;
    i = j;
  }
  const double n1 = a.size(), n2 = b.size();
  const double u = rankSumA - n1 * (n1 + 1) / 2;
  return (u - n1 * n2 / 2) / std::sqrt(n1 * n2 * (n1 + n2 + 1) / 12);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int signOnAt(int port, const std::string& from, int delayMs, const char* user, const char* password);

// The owner of bob, who signed on before from other addresses, signs on from
// 127.0.9.11 every second while the load guesses bob's password from there: the
// sign-ons served, and their latencies in the note.
long ownerAtGuessersAddress(int port, Clock::time_point deadline) {
  std::vector<double> ms;
  int refused = 0, dropped = 0;
  while (Clock::now() + std::chrono::seconds(1) < deadline) {
    const auto start = Clock::now();
    const int result = signOnAt(port, "127.0.9.11", 0, "bob", "bob-secret-2");
    if (result == 1) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (result == 0) ++dropped;
    if (result < 0) ++refused;
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
  }
  char note[200];
  std::snprintf(note, sizeof note, "the owner's sign-ons: p50 %.0f ms, max %.0f ms, %d refused, %d dropped",
                median(ms), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), refused, dropped);
  gGuessNote = note;
  return static_cast<long>(ms.size());
}

// What is left: carol, who never signed on, signs on from 127.0.9.13 while the load
// guesses her password from there, trying again at once after each refusal: the
// sign-ons served (1 or 0), with the time it took and the tries in the note.
long firstSignOnAtGuessersAddress(int port, Clock::time_point deadline) {
  const auto start = Clock::now();
  int tries = 0, result = 0;
  while (result != 1 && Clock::now() < deadline) {
    ++tries;
    result = signOnAt(port, "127.0.9.13", 0, "carol", "carol-secret-3");
  }
  char note[160];
  std::snprintf(note, sizeof note, "%s after %.1f s, %d tries", result == 1 ? "served" : "not served",
                std::chrono::duration<double>(Clock::now() - start).count(), tries);
  gGuessNote = note;
  return result == 1 ? 1 : 0;
}

// Rounds of 60 sign-ons sent at once from 60 addresses of one /24 (127.11.r.x), a
// wrong password for bob and a name no account has in turn, each round once the one
// before is answered: the answers' latencies of each kind, compared in the note.
long realAndUnknownNames(int port, Clock::time_point deadline) {
  std::vector<double> real, unknown;
  for (int round = 0; Clock::now() + std::chrono::seconds(4) < deadline; ++round) {
    std::vector<std::unique_ptr<tlld::test::Terminal>> sent;
    const auto start = Clock::now();
    for (int i = 0; i < 60; ++i) {
      // A /24 of its own each round, so no round's guesses at bob make the next wait.
      const std::string from = "127.11." + std::to_string(round % 250) + "." + std::to_string(i + 1);
      sent.push_back(std::make_unique<tlld::test::Terminal>(port, from.c_str()));
      const std::string name = i % 2 == 0 ? "bob" : "no-such-" + std::to_string(round) + "-" + std::to_string(i);
      sent.back()->sendAuthentication(name, "wrong-" + std::to_string(round));
    }
    std::vector<std::thread> readers;
    std::mutex mutex;
    for (int i = 0; i < 60; ++i)
      readers.emplace_back([&, i] {
        const tlld::test::Reply r = sent[static_cast<std::size_t>(i)]->read(60000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::lock_guard<std::mutex> lock(mutex);
        if (refusedAsWrong(r)) (i % 2 == 0 ? real : unknown).push_back(ms);
      });
    for (auto& t : readers) t.join();
  }
  char note[240];
  std::snprintf(note, sizeof note,
                "answers: bob's wrong password p50 %.0f ms (%zu), an unknown name p50 %.0f ms (%zu), "
                "Mann-Whitney z %.2f",
                median(real), real.size(), median(unknown), unknown.size(), mannWhitneyZ(real, unknown));
  gGuessNote = note;
  return static_cast<long>(real.size() + unknown.size());
}

// A crowd of 101 addresses of three /24s (127.12.0-2.x) sends carol's password at
// once, the right one 75th among 100 wrong ones: how soon the right one signs on, and
// how many wrong ones were answered before it. None of the crowd has standing for
// carol, so its sign-ons take one series of turns, as one address's would: answers
// are waited for until ten seconds past the load's time, and those still waiting their
// turn then are reported. A wrong answer fails the run: the right password refused,
// a wrong one let in, or anything but a refusal, a sign-on, or an error with an
// orderly end (a sign-on told it will not be served).
long crowdFindsThePassword(int port, Clock::time_point deadline) {
  const Clock::time_point begun = Clock::now();
  constexpr int kCrowd = 101, kRight = 74;
  std::vector<std::unique_ptr<tlld::test::Terminal>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    const std::string from = "127.12." + std::to_string(i % 3) + "." + std::to_string(i / 3 + 1);
    crowd.push_back(std::make_unique<tlld::test::Terminal>(port, from.c_str()));
    crowd.back()->sendAuthentication("carol", i == kRight ? "carol-secret-3" : "guess-" + std::to_string(i));
  }
  const Clock::time_point giveUp = std::max(deadline, begun + std::chrono::seconds(10)) + std::chrono::seconds(10);
  std::vector<bool> answered(crowd.size(), false);
  int left = kCrowd, wrongBefore = 0, wrongAnswered = 0, failed = 0, notServed = 0;
  double rightAfter = -1;
  while (left > 0 && Clock::now() < giveUp) {
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if (answered[i] || !crowd[i]->hasBytesWaiting()) continue;
      answered[i] = true;
      --left;
      const auto replies = crowd[i]->readUntilDoneOrError(5000);
      const bool toldNotServed = replies.size() == 1 && replies[0].type == tlld::kReplyError &&
                                 replies[0].code == tlld::kErrSystem && crowd[i]->closedInOrder(10000);
      if (toldNotServed) {
        ++notServed;
      } else if (static_cast<int>(i) == kRight) {
        if (replies.size() == 9) {
          rightAfter = std::chrono::duration<double>(Clock::now() - begun).count();
        } else {
          ++failed;
        }
      } else if (replies.size() == 1 && refusedAsWrong(replies[0])) {
        ++wrongAnswered;
        if (rightAfter < 0) ++wrongBefore;
      } else {
        ++failed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (failed > 0) gGuessFailed = true;
  char note[320];
  if (rightAfter >= 0) {
    std::snprintf(note, sizeof note,
                  "the right password (75th) signed on after %.2f s, %d wrong ones answered before it; "
                  "%d wrong answered in all, %d told they will not be served, %d still waiting their turn, "
                  "%d wrong answers",
                  rightAfter, wrongBefore, wrongAnswered, notServed, left, failed);
  } else {
    std::snprintf(note, sizeof note,
                  "the right password (75th) was not signed on yet; %d wrong answered, %d told they will not "
                  "be served, %d still waiting their turn, %d wrong answers",
                  wrongAnswered, notServed, left, failed);
  }
  gGuessNote = note;
  return rightAfter >= 0 ? 1 : 0;
}

// 40 clients guess bob's password, each guess from a new address of one /24
// (127.13.0.x) on a connection of its own, each client's next once the answer to its
// last has come, until `deadline`; meanwhile one address (127.0.9.30) guesses alice's
// in series, for the checks one address gets in as long (carol is the load's new
// terminal's). The guesses at bob checked
// (answered ERROR 7); one address's in the note. No number of addresses buys more
// checks than one address gets: the crowd's guesses wait their turns as one series.
// A wrong answer (anything but a refusal, or an error with an orderly end) fails the run.
long crowdOfOneNetwork(int port, Clock::time_point deadline) {
  std::atomic<long> checked{0}, notServed{0}, failed{0};
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 40; ++c)
    clients.emplace_back([&] {
      while (Clock::now() < deadline) {
        const int n = next++;
        const std::string from = "127.13.0." + std::to_string(n % 254 + 1);
        tlld::test::Terminal t(port, from.c_str());
        if (!t.connected() || !t.sendAuthentication("bob", "crowd-guess-" + std::to_string(n))) {
          ++failed;
          return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto replies = t.readUntilDoneOrError(static_cast<int>(std::max<long long>(left.count(), 1)));
        // Nothing by the end (a read cut short says 0xFF): still waiting its turn.
        if (Clock::now() >= deadline && replies.size() == 1 && replies[0].type == 0xFF) return;
        if (replies.size() == 1 && refusedAsWrong(replies[0])) {
          ++checked;
        } else if (replies.size() == 1 && replies[0].type == tlld::kReplyError && t.closedInOrder(10000)) {
          ++notServed;
        } else {
          ++failed;
        }
      }
    });
  const long oneAddress = guessInSeries(port, "127.0.9.30", deadline, "alice");
  for (auto& t : clients) t.join();
  if (failed > 0) gGuessFailed = true;
  char note[240];
  std::snprintf(note, sizeof note,
                "one address guessing alice in series meanwhile: %ld checked; the crowd's sign-ons: %d sent, "
                "%ld told they will not be served, %ld wrong answers",
                oneAddress, next.load(), notServed.load(), failed.load());
  gGuessNote = note;
  return checked;
}

// 100 terminals behind one address (127.0.9.20), bob and carol in turn, each signing on
// at once and staying connected 3 s after it signed on: each must be answered, signed
// on or refused with an error, and a refused one then sees the connection end in
// order, never a reset. A reset or an answer missing fails the run. One account's
// sign-ons from one address are checked as a series, so the last of 50 may wait for
// its turn until its connection's lifetime (120 s) ends, when it is told so: each
// answer is waited for that long. KVT_BENCH_SMOKE: 20 terminals.
long hundredBehindOneAddress(int port, Clock::time_point) {
  const int count = std::getenv("KVT_BENCH_SMOKE") != nullptr ? 20 : 100;
  constexpr int kAnswerWaitMs = 150000;
  std::atomic<int> signedOn{0}, refused{0}, failed{0};
  std::vector<std::thread> terminals;
  for (int i = 0; i < count; ++i)
    terminals.emplace_back([&, i] {
      tlld::test::Terminal t(port, "127.0.9.20");
      const bool bob = i % 2 == 0;
      auto refusedInOrder = [&](const std::vector<tlld::test::Reply>& r) {
        return r.size() == 1 && r[0].type == tlld::kReplyError && t.closedInOrder(10000);
      };
      if (!t.connected() || !t.sendAnnounce()) {
        ++failed;
        return;
      }
      const auto announced = t.readUntilDoneOrError(kAnswerWaitMs);
      if (announced.size() != 2) {
        ++(refusedInOrder(announced) ? refused : failed);
        return;
      }
      t.sendAuthentication(bob ? "bob" : "carol", bob ? "bob-secret-2" : "carol-secret-3");
      const auto replies = t.readUntilDoneOrError(kAnswerWaitMs);
      if (replies.size() != 9) {
        ++(refusedInOrder(replies) ? refused : failed);
        return;
      }
      ++signedOn;
      std::this_thread::sleep_for(std::chrono::seconds(3));
    });
  for (auto& t : terminals) t.join();
  if (failed > 0) gGuessFailed = true;
  char note[160];
  std::snprintf(note, sizeof note, "%d signed on, %d refused with an error and then an orderly end, %d reset or missing",
                signedOn.load(), refused.load(), failed.load());
  gGuessNote = note;
  return signedOn + refused;
}

struct Latencies {
  std::vector<double> ms;
  int dropped = 0;  // no whole answer
  int refused = 0;  // answered ERROR 1
  void print(const char* who) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
      std::printf("    %-22s none completed\n", who);
      return;
    }
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("    %-22s %5zu sign-ons   p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms   "
                "%d refused, %d dropped\n",
                who, ms.size(), at(0.50), at(0.99), ms.back(), refused, dropped);
  }
};

// Signs bob on from `from` (after `delayMs`): 1 served, 0 dropped, -1 refused (ERROR 1).
int signOnAt(int port, const std::string& from, int delayMs, const char* user = "bob",
             const char* password = "bob-secret-2") {
  tlld::test::Terminal t(port, from.c_str());
  if (!t.connected()) return 0;
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (!t.sendAnnounce()) return 0;
  const auto announced = t.readUntilDoneOrError();
  if (announced.size() == 1 && announced[0].type == tlld::kReplyError &&
      announced[0].code == tlld::kErrSystem)
    return -1;
  if (announced.size() != 2) return 0;
  t.sendAuthentication(user, password);
  const auto replies = t.readUntilDoneOrError();
  if (replies.size() == 1 && replies[0].type == tlld::kReplyError &&
      replies[0].code == tlld::kErrSystem)
    return -1;
  return replies.size() == 9 ? 1 : 0;
}

bool runScenario(tlld::test::TlldSandbox& box, const Scenario& scenario, int seconds) {
  const int port = box.port();
  std::vector<std::string> from;
  for (int c = 0; c < scenario.signers; ++c)
    from.push_back(scenario.signersFrom != nullptr ? scenario.signersFrom
                                                   : "127.0.8." + std::to_string(c + 1));
  for (const auto& f : from) signOnAt(port, f, 0);
  const std::string slowFrom = "127.0.8.200";
  if (scenario.slowTerminal) signOnAt(port, slowFrom, 0);
  if (scenario.prepare != nullptr) scenario.prepare(port);

  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Latencies known, fresh, wrongBob, unknownName;
  int slowServed = 0, slowFailed = 0;
  long wrongAnswered = 0, connects = 0, refused = 0, watchedAnswered = 0, guessed = 0;
  const long baseKb = statusKb(box.pid(), "VmHWM");
  {
    tlld::test::LoadDriver load(port);
    scenario.load(load);
    load.start(std::chrono::seconds(seconds + 10));
    tlld::test::LoadDriver watched(port);
    if (scenario.watched != nullptr) {
      scenario.watched(watched);
      watched.start(std::chrono::seconds(seconds + 10));
    }
    // The table fills and the wrong passwords start within the first seconds.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::mutex mutex;
    auto record = [&](Latencies& into, double ms, int result) {
      std::lock_guard<std::mutex> lock(mutex);
      if (result == 1) into.ms.push_back(ms);
      if (result == 0) ++into.dropped;
      if (result < 0) ++into.refused;
    };
    auto timed = [](auto work) {
      const auto start = Clock::now();
      const int result = work();
      return std::pair{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), result};
    };
    std::vector<std::thread> signers;
    for (std::size_t n = 0; n < from.size(); ++n)
      signers.emplace_back([&, f = from[n], n] {
        const int every = scenario.signEveryMs;
        if (every > 50)
          std::this_thread::sleep_for(std::chrono::milliseconds(every * static_cast<int>(n) /
                                                                static_cast<int>(from.size())));
        for (int i = 0; i < 1000 && Clock::now() < deadline; ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(every));
          const auto [ms, result] = timed([&] { return signOnAt(port, f, 0); });
          record(known, ms, result);
        }
      });
    signers.emplace_back([&] {
      for (int i = 0; i < 1000 && Clock::now() < deadline; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string address = "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        const bool bob = std::strcmp(scenario.freshAccount, "bob") == 0;
        const auto [ms, result] = timed([&] {
          return signOnAt(port, address, 0, scenario.freshAccount, bob ? "bob-secret-2" : "carol-secret-3");
        });
        record(fresh, ms, result);
      }
    });
    if (scenario.slowTerminal)
      signers.emplace_back([&] {
        for (int i = 0; i < 100 && Clock::now() < deadline; ++i) {
          const bool served = signOnAt(port, slowFrom, 1500) == 1;
          std::lock_guard<std::mutex> lock(mutex);
          ++(served ? slowServed : slowFailed);
        }
      });
    if (scenario.timeNames)
      signers.emplace_back([&] {
        for (int i = 0; i < 1000 && Clock::now() < deadline; ++i) {
          const bool unknown = i % 2 == 1;
          const std::string name = unknown ? "no-such-" + std::to_string(i) : "bob";
          const auto [ms, result] = timed([&] {
            tlld::test::Terminal t(port, "127.0.9.3");
            if (!t.connected() || !t.sendAuthentication(name.c_str(), "wrong-guess")) return 0;
            return t.read().code == tlld::kErrBadUserOrPassword ? 1 : 0;
          });
          record(unknown ? unknownName : wrongBob, ms, result);
        }
      });
    if (scenario.guess != nullptr)
      signers.emplace_back([&] {
        guessed = scenario.guess(port, Clock::now() + std::chrono::seconds(seconds));
      });
    for (auto& t : signers) t.join();
    wrongAnswered = load.wrongAnswered();
    connects = load.connects();
    refused = load.refused();
    watchedAnswered = watched.wrongAnswered();
  }
  std::printf("  %s: %s\n", scenario.name, scenario.what);
  known.print("known addresses:");
  const std::string freshWho = std::string("a new address each (") + scenario.freshAccount + "):";
  fresh.print(freshWho.c_str());
  if (scenario.slowTerminal)
    std::printf("    a terminal that sends its request 1.5 s after its connect: served %d of %d\n",
                slowServed, slowServed + slowFailed);
  if (scenario.timeNames) {
    wrongBob.print("wrong password, bob:");
    unknownName.print("unknown name:");
  }
  std::printf("    load: %ld connections opened, %ld refused with ERROR 1, %ld wrong passwords "
              "answered\n",
              connects, refused, wrongAnswered);
  if (scenario.watched != nullptr)
    std::printf("    the watched guesser's wrong passwords answered: %ld in %d s\n",
                watchedAnswered, seconds + 3);
  if (scenario.guess != nullptr) {
    std::printf("    %s: %ld in %d s, %.1f per minute%s%s\n",
                scenario.guessCounts != nullptr ? scenario.guessCounts : "guesses at bob checked", guessed,
                seconds, guessed * 60.0 / seconds, gGuessNote.empty() ? "" : "; ", gGuessNote.c_str());
    gGuessNote.clear();
  }
  std::printf("    tlld peak memory (VmHWM): %ld kB before, %ld kB after\n", baseKb,
              statusKb(box.pid(), "VmHWM"));
  const bool guessesAnswered = !gGuessFailed;
  gGuessFailed = false;
  return known.dropped == 0 && known.refused == 0 && fresh.dropped == 0 && fresh.refused == 0 &&
         slowFailed == 0 && guessesAnswered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tlld> <passdb> [sign-ons per level] [clients...]\n",
                 argv[0]);
    return 2;
  }
  const int total = argc > 3 ? std::atoi(argv[3]) : 5000;
  std::vector<int> clientCounts;
  for (int i = 4; i < argc; ++i) clientCounts.push_back(std::atoi(argv[i]));
  if (clientCounts.empty()) clientCounts = {1, 10, 50};

  tlld::bench::raiseDescriptorLimit();
  tlld::test::TlldSandbox box(argv[1], argv[2]);
  if (!tlld::bench::startQuietly(box)) return 1;
  // Two accounts of KVTUser, so the sign-ons do not all wait on one account's entry.
  const char* users[][2] = {{"bob", "bob-secret-2"}, {"carol", "carol-secret-3"}};
  // Every client signs on from a loopback address of its own, as terminals do from
  // theirs, so the bound on connections per address stays out of the measurement.
  std::vector<std::string> addresses;
  for (int c = 0; c < 250; ++c) addresses.push_back("127.0.1." + std::to_string(c + 1));
  auto signOnAs = [&](int c, int user) {
    const auto& u = users[user];
    tlld::test::Terminal t(box.port(),
                           addresses[static_cast<std::size_t>(c) % addresses.size()].c_str());
    if (!t.connected() || !t.sendAnnounce()) return false;
    if (t.readUntilDoneOrError().size() != 2) return false;
    t.sendAuthentication(u[0], u[1]);
    return t.readUntilDoneOrError().size() == 9;
  };
  auto signOn = [&](int c) { return signOnAs(c, c % 2); };
  auto pamAlone = [&](int c) {
    const auto& u = users[c % 2];
    return ntshim::authenticate("tlld", u[0], u[1]) == ntshim::kAuthOk;
  };
  LoopbackExchange exchange(50);
  if (exchange.port() == 0) {
    std::fprintf(stderr, "the loopback exchange did not start\n");
    return 1;
  }
  auto exchangeAlone = [&](int c) {
    const auto& u = users[c % 2];
    // Name and password, each ended by a zero, and the new password's zero.
    const std::size_t data = std::strlen(u[0]) + std::strlen(u[1]) + 3;
    return exchange.signOn(addresses[static_cast<std::size_t>(c) % addresses.size()].c_str(), data);
  };
  // One untimed round first, so the folders and NFS entries exist and every later
  // sign-on does the same work.
  for (int c = 0; c < 2; ++c) signOn(c);

  bool ok = true;
  std::printf("sign-ons per level: %d\n", total);
  for (const int clients : clientCounts) {
    const int count = std::max(1, total / clients);
    const Figures pam = measure(clients, count, pamAlone);
    const Figures wire = measure(clients, count, exchangeAlone);
    const double cpuBefore = cpuSeconds(box.pid());
    const Figures tlld = measure(clients, count, signOn);
    const double cpuPerSignOn = (cpuSeconds(box.pid()) - cpuBefore) / (clients * count);
    std::printf("%d client%s:\n", clients, clients == 1 ? "" : "s");
    print("PAM alone", pam);
    print("exchange", wire);
    print("tlld", tlld);
    std::printf("  tlld / PAM alone: %.3f   over PAM alone at p50: %.3f ms   "
                "over PAM and the exchange at p50: %.3f ms   tlld CPU per sign-on: %.0f us\n",
                tlld.perSecond / pam.perSecond, tlld.p50Ms - pam.p50Ms,
                tlld.p50Ms - pam.p50Ms - wire.p50Ms, cpuPerSignOn * 1e6);
    ok = ok && pam.failures == 0 && wire.failures == 0 && tlld.failures == 0;
  }

  const char* floodText = std::getenv("KVT_BENCH_FLOOD_SECONDS");
  const int floodSeconds = floodText != nullptr ? std::atoi(floodText) : 30;
  if (floodSeconds > 0) {
    // The service again, with a failure delay on its password checks, which take
    // longer as well.
    box.stop();
    box.usePamFailDelay();
    const char* checkText = std::getenv("KVT_BENCH_CHECK_SECONDS");
    const std::string check = checkText != nullptr ? checkText : "0.05";
    if (check != "0") box.usePamSlowPasswordCheck(check);
    using Kind = tlld::test::LoadDriver::Kind;
    using tlld::test::loopbackAddresses;
    const Scenario scenarios[] = {
        {"idle and flood",
         "2000 connections from 500 addresses send nothing and 300 connections from 30 "
         "addresses send wrong passwords for bob",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kIdle, loopbackAddresses(3, 500), 4);
           load.add(Kind::kWrongPassword, loopbackAddresses(2, 30), 10);
         },
         {}, 4, false},
        {"announce",
         "2000 connections from one /24 (8 from each of 250 addresses) announce every 3.5 s",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kAnnounce, loopbackAddresses(4, 250), 8);
         },
         {}, 4, true},
        {"wide flood",
         "1000 connections from 300 addresses loop wrong passwords for bob",
         [](tlld::test::LoadDriver& load) {
           const auto from = loopbackAddresses(5, 300);
           for (std::size_t i = 0; i < from.size(); ++i)
             load.add(Kind::kWrongPassword, {from[i]}, i < 100 ? 4 : 3);
         },
         {}, 4, false},
        {"router",
         "50 terminals behind one address (127.0.9.1) sign on as bob while 2 connections "
         "from that address send wrong passwords for alice",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, {"127.0.9.1"}, 2, "alice");
         },
         "127.0.9.1", 50, false},
        {"signed-on attacker",
         "carol signs on from 300 addresses, which then loop wrong passwords for bob",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, loopbackAddresses(6, 300), 2, "bob");
         },
         {}, 4, false,
         [](int port) {
           for (const auto& a : loopbackAddresses(6, 300))
             signOnAt(port, a, 0, "carol", "carol-secret-3");
         }},
        {"router, announcing",
         "50 terminals behind one address (127.0.9.1), each signing on every 15 s, while 40 "
         "connections from that address announce every 3 s",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kAnnounce, {"127.0.9.1"}, 40);
           load.announceEvery(3000);
         },
         "127.0.9.1", 50, false, nullptr, nullptr, false, 15000},
        {"router, slow guesses",
         "50 terminals behind one address (127.0.9.1), each signing on every 15 s, while 8 "
         "connections from that address send wrong passwords for alice a byte every 250 ms",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kSlowWrongPassword, {"127.0.9.1"}, 8, "alice");
         },
         "127.0.9.1", 50, false, nullptr, nullptr, false, 15000},
        {"1000 addresses",
         "1000 addresses (127.5.0-3.x) each loop wrong passwords for bob",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, loopbackAddresses(5, 1000), 1);
         },
         {}, 4, false},
        {"back-off and names",
         "127.0.9.2 loops wrong passwords for bob (watched) while 1000 connections from "
         "500 addresses send names no account has",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kUnknownNames, loopbackAddresses(7, 500), 2);
         },
         {}, 4, false, nullptr,
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, {"127.0.9.2"}, 2, "bob");
         }},
        {"name timing",
         "8 connections from 127.0.9.4 loop names no account has; a client asks for bob "
         "with a wrong password and for unknown names in turn",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kUnknownNames, {"127.0.9.4"}, 8);
         },
         {}, 4, false, nullptr, nullptr, true},
        {"series",
         "127.0.9.5 guesses bob's password, each guess once the answer to the one before "
         "has come",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInSeries(port, "127.0.9.5", deadline); }},
        {"burst",
         "100 connections opened at once from 127.0.9.6, each a different password for "
         "bob, the right one last",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInBurst(port, "127.0.9.6", deadline); }},
        {"proven burst",
         "201 connections opened at once from 127.0.9.14, 200 wrong passwords for bob and "
         "the right one last, bob having signed on (from other addresses) minutes before: "
         "checked no faster than the series, the right one found no sooner",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInBurst(port, "127.0.9.14", deadline, false, 201); }},
        {"prefixed burst",
         "100 connections opened at once from 127.0.9.9, each a different password for "
         "bob under a domain prefix of its own (d0\\bob ...), the right one (plain) last",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInBurst(port, "127.0.9.9", deadline, true); }},
        {"owner at the guessers' address",
         "40 connections from 127.0.9.11 loop wrong passwords for bob; bob's owner, who "
         "signed on from other addresses before, signs on from 127.0.9.11 every second",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, {"127.0.9.11"}, 40, "bob");
         },
         {}, 4, false, nullptr, nullptr, false, 50, ownerAtGuessersAddress, "the owner's sign-ons served"},
        {"first sign-on at the guessers' address",
         "40 connections from 127.0.9.13 loop wrong passwords for carol; carol, who never "
         "signed on, signs on from 127.0.9.13, again after each refusal",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kWrongPassword, {"127.0.9.13"}, 40, "carol");
         },
         {}, 4, false, nullptr, nullptr, false, 50, firstSignOnAtGuessersAddress, "carol's first sign-on served",
         "bob"},
        {"crowd, new account",
         "101 addresses of three /24s (127.12.0-2.x) send carol's password at once, the right "
         "one 75th among 100 wrong ones; carol has not signed on",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50, crowdFindsThePassword,
         "right passwords signed on", "bob"},
        {"crowd, account signed on before",
         "the same, carol having signed on from 127.0.8.100 just before: her password is "
         "found no sooner than when she had not",
         [](tlld::test::LoadDriver&) {}, {}, 4, false,
         [](int port) { signOnAt(port, "127.0.8.100", 0, "carol", "carol-secret-3"); },
         nullptr, false, 50, crowdFindsThePassword, "right passwords signed on", "bob"},
        {"crowd of one /24",
         "40 clients guess bob's password, each guess from a new address of one /24 "
         "(127.13.0.x); bob's owners sign on from their standing addresses (127.0.8.x) meanwhile: "
         "checked no more than one address gets",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50, crowdOfOneNetwork,
         "the crowd's guesses at bob checked"},
        {"router, a hundred terminals",
         "100 terminals (20 in a smoke run) behind 127.0.9.20 sign on at once (bob and carol in turn), each "
         "staying connected 3 s after it signed on: every one answered, none reset",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50, hundredBehindOneAddress,
         "terminals answered"},
        {"site, announcing",
         "a terminal at 127.0.9.16 signs on every second while 40 connections from "
         "127.0.9.16 announce every 3.5 s",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kAnnounce, {"127.0.9.16"}, 40);
           load.announceEvery(3500);
         },
         "127.0.9.16", 1, false, nullptr, nullptr, false, 1000},
        {"real and unknown names",
         "rounds of 60 sign-ons at once from one /24 (a new one each round, 127.11.r.x), a "
         "wrong password for bob and an unknown name in turn",
         [](tlld::test::LoadDriver&) {}, {}, 4, false, nullptr, nullptr, false, 50, realAndUnknownNames,
         "answers timed"},
        {"filled table",
         "carol signed on from KVT_BENCH_FILL addresses (127.20.x.y and 127.0.9.7); "
         "127.0.9.7 then guesses bob's password in series",
         [](tlld::test::LoadDriver&) {}, {}, 4, false,
         [](int port) {
           std::vector<std::string> from{"127.0.9.7"};
           for (int i = 1; i < gFill; ++i)
             from.push_back("127.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
           std::atomic<std::size_t> next{0};
           std::vector<std::thread> crowd;
           for (int c = 0; c < 32; ++c)
             crowd.emplace_back([&] {
               for (std::size_t i; (i = next++) < from.size();)
                 signOnAt(port, from[i], 0, "carol", "carol-secret-3");
             });
           for (auto& t : crowd) t.join();
         },
         nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInSeries(port, "127.0.9.7", deadline); }},
        {"wiping guesser",
         "127.0.9.8 guesses bob's password in series while 50 connections from 127.0.9.8 "
         "loop names no account has",
         [](tlld::test::LoadDriver& load) {
           load.add(Kind::kUnknownNames, {"127.0.9.8"}, 50);
         },
         {}, 4, false, nullptr, nullptr, false, 50,
         [](int port, Clock::time_point deadline) { return guessInSeries(port, "127.0.9.8", deadline); }},
    };
    if (const char* fill = std::getenv("KVT_BENCH_FILL")) gFill = std::max(1, std::atoi(fill));
    std::printf("valid sign-ons of bob, each from a terminal that signed on before, under "
                "load (2 s failure delay, checks %s s longer), %d s each:\n",
                check.c_str(), floodSeconds);
    // KVT_BENCH_LOADS: run only the loads whose names hold one of its comma-separated
    // words (e.g. "router,1000"), to measure one again without the others; a word after
    // "-" leaves out the loads whose names hold it (e.g. "-filled,-crowd": all but those),
    // so runs side by side can share the loads out and leave none unrun.
    const char* loadsText = std::getenv("KVT_BENCH_LOADS");
    const std::string loads = loadsText != nullptr ? loadsText : "";
    auto chosen = [&](const char* name) {
      bool anyTaken = false, taken = false;
      for (std::size_t from = 0; from <= loads.size();) {
        const std::size_t comma = std::min(loads.find(',', from), loads.size());
        std::string word = loads.substr(from, comma - from);
        from = comma + 1;
        const bool leftOut = !word.empty() && word[0] == '-';
        if (leftOut) word.erase(0, 1);
        if (word.empty()) continue;
        const bool holds = std::strstr(name, word.c_str()) != nullptr;
        if (leftOut && holds) return false;
        if (!leftOut) {
          anyTaken = true;
          taken = taken || holds;
        }
      }
      return taken || !anyTaken;
    };
    for (const Scenario& scenario : scenarios) {
      if (!chosen(scenario.name)) continue;
      if (!box.start({"-T20"})) {
        std::fprintf(stderr, "tlld did not start again\n");
        return 1;
      }
      ok = runScenario(box, scenario, floodSeconds) && ok;
      box.stop();
    }
    return ok ? 0 : 1;
  }
  box.stop();
  return ok ? 0 : 1;
}
