// The sign-on service as the web server meets it: FastCGI requests on its socket, with
// a password check of the test's own that records what it is asked and can hold a
// check back. Asserts what is checked, counted and answered, never how long it took.
#include "webauth/webauth_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <nettle/base64.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kvt_temp_dir.h"

namespace webauth {
namespace {

// ---- FastCGI as the web server speaks it ----

std::string record(int type, int id, const std::string& content) {
  std::string r = {1, static_cast<char>(type), static_cast<char>(id >> 8), static_cast<char>(id & 255),
                   static_cast<char>(content.size() >> 8), static_cast<char>(content.size() & 255), 0, 0};
  return r + content;
}

std::string pair(const std::string& name, const std::string& value) {
  auto length = [](std::size_t n) {
    if (n < 128) return std::string(1, static_cast<char>(n));
    return std::string{static_cast<char>(0x80 | (n >> 24)), static_cast<char>((n >> 16) & 255),
                       static_cast<char>((n >> 8) & 255), static_cast<char>(n & 255)};
  };
  return length(name.size()) + length(value.size()) + name + value;
}

std::string basic(const std::string& account, const std::string& password) {
  const std::string plain = account + ":" + password;
  std::string out(BASE64_ENCODE_RAW_LENGTH(plain.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), plain.size(),
                    reinterpret_cast<const std::uint8_t*>(plain.data()));
  return "Basic " + out;
}

// An authorizer request from `address`, with the Authorization header given ("" none)
// and further parameters.
std::string request(const std::string& address, const std::string& authorization,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::string params = pair("REMOTE_ADDR", address);
  if (!authorization.empty()) params += pair("HTTP_AUTHORIZATION", authorization);
  for (const auto& [name, value] : more) params += pair(name, value);
  return record(1, 1, std::string{0, 2, 0, 0, 0, 0, 0, 0}) + record(4, 1, params) + record(4, 1, "");
}

class Client {
 public:
  explicit Client(const std::string& socketPath) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A guard against a hang: a test that waits longer has failed anyway.
    const timeval guard{120, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Everything the service sends until it closes.
  std::string answer() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
    return out;
  }
  // The HTTP status of the answer (0: the service closed without one).
  int status() {
    const std::string a = answer();
    const std::size_t at = a.find("Status: ");
    return at == std::string::npos ? 0 : std::stoi(a.substr(at + 8, 3));
  }
  // Whether anything has come, without waiting for it.
  bool answered() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n >= 0;  // an answer, or the end of one
  }

 private:
  int fd_;
  bool connected_ = false;
};

// ---- The password check of the test ----

// Records every check; "right" is bob's password (until changed) and held's, a check
// of the account "held" waits until released, anything else is wrong; held's check
// of "pam-error" fails itself (PAM's error, no verdict on the password).
class Checks {
 public:
  ntshim::AuthResult check(const std::string& account, const std::string& password) {
    std::unique_lock lock(mutex_);
    asked_.push_back(account + ":" + password);
    changed_.notify_all();
    if (account == "held") changed_.wait(lock, [&] { return released_; });
    if (account == "held" && password == "pam-error") return ntshim::kAuthError;
    // As PAM is asked: the name without its prefix. "held" signs on with bob's
    // password once released.
    const std::string name = ntshim::stripDomain(account);
    return (name == "bob" || name == "held") && password == bobsPassword_ ? ntshim::kAuthOk
                                                                          : ntshim::kAuthBadPassword;
  }
  void changeBobsPassword(const std::string& password) {
    std::lock_guard lock(mutex_);
    bobsPassword_ = password;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `entry` was asked (a hang guard of two minutes).
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
      return std::find(asked_.begin(), asked_.end(), entry) != asked_.end();
    });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  bool released_ = false;
  std::string bobsPassword_ = "right";
};

// The service in a thread of the test, its records in a file.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // every thread started from here on too
    chmod(dir_.path().c_str(), 0700);
    settings_.socketPath = dir_.path() + "/socket";
    settings_.check = [this](const std::string& a, const std::string& p) { return checks_.check(a, p); };
    settings_.keepMs = 0;  // every sign-on asks the check, but for the known good one
    settings_.leastFailureDelayMs = 0;
    // One failure of a pair makes its next sign-on wait ten minutes: longer than any test.
    settings_.throttle.failuresBeforeDelay = 1;
    settings_.throttle.firstDelayMs = 600000;
    settings_.throttle.maxDelayMs = 600000;
  }
  void TearDown() override { stop(); }

  void start() {
    std::fflush(stderr);
    savedStderr_ = dup(2);
    const int log = open(logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    dup2(log, 2);
    ::close(log);
    thread_ = std::thread([this] { result_ = serve(settings_); });
    // The socket is there once bound, and takes connections once it listens: asked
    // until a request with no sign-on is answered (one the service neither counts nor
    // records).
    for (int tries = 0; tries < 2000; ++tries) {
      Client probe(settings_.socketPath);
      if (probe.connected() && probe.send(request("10.9.9.9", "")) && probe.status() == 401) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the service did not start";
  }
  void stop() {
    if (!thread_.joinable()) return;
    checks_.release();
    kill(getpid(), SIGTERM);
    thread_.join();
    std::fflush(stderr);
    dup2(savedStderr_, 2);
    ::close(savedStderr_);
  }
  std::string logPath() const { return dir_.path() + "/records"; }
  std::string log() const {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::unique_ptr<Client> send(const std::string& bytes) {
    auto c = std::make_unique<Client>(settings_.socketPath);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->send(bytes));
    return c;
  }
  int ask(const std::string& address, const std::string& account, const std::string& password) {
    return send(request(address, basic(account, password)))->status();
  }
  // Returns once everything sent before it has been read and taken in: two requests
  // the service answers at once, one after the other (the second is accepted only
  // after the pass that answered the first, which read whatever was there before).
  void settle() {
    EXPECT_EQ(send(request("10.9.9.9", ""))->status(), 401);
    EXPECT_EQ(send(request("10.9.9.9", ""))->status(), 401);
  }

  kvt::test::TempDir dir_{"kvt_webauth_"};
  Settings settings_;
  Checks checks_;
  std::thread thread_;
  int result_ = -1;
  int savedStderr_ = -1;
};

TEST_F(ServiceTest, ASignOnWhoseClientHasGoneIsNeitherCheckedNorRecorded) {
  settings_.workers = 1;
  start();
  // The one worker is busy: the guesses below wait for it.
  auto held = send(request("10.0.0.1", basic("held", "x")));
  ASSERT_TRUE(checks_.waitFor("held:x"));

  // The web server closes a connection (its client went away) ...
  send(request("10.0.0.5", basic("bob", "closed-guess")))->close();
  settle();
  // ... or aborts the request on it.
  auto aborted = send(request("10.0.0.5", basic("bob", "aborted-guess")));
  settle();
  ASSERT_TRUE(aborted->send(record(2, 1, "")));
  EXPECT_EQ(aborted->status(), 0) << "an aborted request is ended without an answer";

  checks_.release();
  EXPECT_EQ(held->status(), 401);
  // Neither guess was counted: bob's next guess from that address is checked at once
  // (one counted failure would make it wait ten minutes), then the right password.
  EXPECT_EQ(ask("10.0.0.5", "bob", "counted-guess"), 401);
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"held:x", "bob:counted-guess"}));
  stop();
  EXPECT_EQ(log().find("bob"), log().rfind("bob")) << log();  // the checked guess's record alone
  EXPECT_NE(log().find("\"bob\" from \"10.0.0.5\""), std::string::npos) << log();
}

// Checks wait for a worker in the fair queue, in turn by client address: however many
// one address queues first, another address's check is taken within one round, not
// after all of them.
TEST_F(ServiceTest, ChecksWaitingForAWorkerAreTakenInTurnByAddress) {
  settings_.workers = 1;
  start();
  auto held = send(request("10.1.0.1", basic("held", "x")));  // the one worker is busy
  ASSERT_TRUE(checks_.waitFor("held:x"));
  std::vector<std::unique_ptr<Client>> waiting;
  for (const char* account : {"ann", "amy", "abe", "ada"})
    waiting.push_back(send(request("10.2.0.2", basic(account, "guess"))));
  settle();
  waiting.push_back(send(request("10.3.0.3", basic("bea", "guess"))));
  settle();
  checks_.release();
  EXPECT_EQ(held->status(), 401);
  for (auto& c : waiting) EXPECT_EQ(c->status(), 401);
  const std::vector<std::string> asked = checks_.asked();
  ASSERT_EQ(asked.size(), 6u);
  const auto other = std::find(asked.begin(), asked.end(), "bea:guess");
  ASSERT_NE(other, asked.end());
  EXPECT_LE(other - asked.begin(), 2) << "behind the first address's first check at most";
}

// A signed-on request that showed no device cookie is given one on its answer,
// whatever its method (a form's POST too), for the program to send: never a redirect,
// so nothing the client sent as its path becomes a Location. With the cookie, the
// owner's sign-ons are that device's, apart from the guesses at its address: they
// neither wait behind the guesses nor find their bound full. The right password alone
// earns nothing there: it waits its turn as the guesses do, compared with nothing
// meanwhile (the kept check would let it in at once).
TEST_F(ServiceTest, TheOwnersDeviceIsServedWhileGuessesForItsPairWait) {
  settings_.keepMs = 600000;
  settings_.maxWaitingPerPair = 2;
  start();
  const std::vector<std::pair<std::string, std::string>> page = {
      {"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "//evil.example/../tesquill/cgi-bin/kvtcgain.exe"},
      {"HTTP_SEC_FETCH_MODE", "navigate"}};
  const std::vector<std::pair<std::string, std::string>> form = {
      {"REQUEST_METHOD", "POST"}, {"REQUEST_URI", "/tesquill/cgi-bin/kvtcgain.exe"}};
  const std::string first = send(request("10.0.0.5", basic("bob", "right"), form))->answer();
  ASSERT_NE(first.find("Status: 200"), std::string::npos) << first;
  const std::string variable = "Variable-KVT_SET_COOKIE: ";
  const std::size_t at = first.find(variable + "kvtdevice=");
  ASSERT_NE(at, std::string::npos) << first;
  const std::size_t valueAt = at + variable.size();
  const std::string setCookie = first.substr(valueAt, first.find("\r\n", valueAt) - valueAt);
  EXPECT_NE(setCookie.find("; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict"), std::string::npos) << setCookie;
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  std::vector<std::pair<std::string, std::string>> device = page;
  device.emplace_back("HTTP_COOKIE", "kvtdevice=garbled; theme=dark; " + cookie);
  const std::string shown = send(request("10.0.0.5", basic("bob", "right"), device))->answer();
  EXPECT_NE(shown.find("Status: 200"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Location"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("KVT_SET_COOKIE"), std::string::npos) << "it has one: " << shown;

  EXPECT_EQ(ask("10.0.0.5", "bob", "guess-1"), 401);  // the pair now waits ten minutes
  auto waiting1 = send(request("10.0.0.5", basic("bob", "guess-2")));
  auto waiting2 = send(request("10.0.0.5", basic("bob", "right")));
  settle();
  EXPECT_EQ(ask("10.0.0.5", "bob", "right"), 401) << "the pair's bound is full";

  EXPECT_EQ(send(request("10.0.0.5", basic("bob", "right"), device))->status(), 200);
  EXPECT_EQ(send(request("10.0.0.5", basic("d\\bob", "right"), device))->status(), 200) << "checked: kept by the name as sent";
  EXPECT_FALSE(waiting1->answered());
  EXPECT_FALSE(waiting2->answered());
  // The device's own failure counts against the device: its next sign-on waits.
  EXPECT_EQ(send(request("10.0.0.5", basic("bob", "device-guess"), device))->status(), 401);
  auto afterDeviceFailure = send(request("10.0.0.5", basic("bob", "right"), device));
  settle();
  EXPECT_FALSE(afterDeviceFailure->answered());
  // The cookie is the account's and this service's alone.
  EXPECT_EQ(send(request("10.0.0.6", basic("ann", "right"), device))->status(), 401);
  std::string forged = device.back().second;
  forged.back() = forged.back() == '0' ? '1' : '0';
  std::vector<std::pair<std::string, std::string>> badCookie = page;
  badCookie.emplace_back("HTTP_COOKIE", forged);
  auto forgedOne = send(request("10.0.0.5", basic("bob", "right"), badCookie));
  EXPECT_EQ(forgedOne->status(), 401) << "counted with the address: its bound is full";
  EXPECT_EQ(checks_.asked(),
            (std::vector<std::string>{"bob:right", "bob:guess-1", "d\\bob:right", "bob:device-guess", "ann:right"}));
}

// A guess whose password was compared with the account's kept check (at once, where
// its address signed the account on) counts as a failure, even when its client leaves
// before its check: the next guess from there waits its turn. (Compared with nothing,
// a dropped one counts nothing: ASignOnWhoseClientHasGoneIsNeitherCheckedNorRecorded.)
TEST_F(ServiceTest, AGuessComparedWithTheKeptCheckCountsEvenWhenDropped) {
  settings_.workers = 1;
  settings_.keepMs = 600000;
  start();
  EXPECT_EQ(ask("10.0.0.7", "bob", "right"), 200);  // kept, and the address has standing
  auto held = send(request("10.0.0.1", basic("held", "x")));  // the one worker is busy
  ASSERT_TRUE(checks_.waitFor("held:x"));
  send(request("10.0.0.7", basic("bob", "dropped-guess")))->close();
  settle();
  checks_.release();
  EXPECT_EQ(held->status(), 401);
  auto next = send(request("10.0.0.7", basic("bob", "next-guess")));
  settle();
  EXPECT_FALSE(next->answered()) << "one counted failure: ten minutes";
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"bob:right", "held:x"}));
}

// How soon a sign-on is answered rests on what a guesser cannot make, never on its
// password: the right password from an address without standing for the account (a
// fresh one of a crowd) waits its place in the queue, though the kept check matches;
// when that place comes, the kept check spares it the worker's check. From the address
// that signed the account on, the kept check answers at once.
TEST_F(ServiceTest, AKeptCheckMatchWithoutStandingWaitsItsQueuePlace) {
  settings_.workers = 1;
  settings_.keepMs = 600000;
  start();
  EXPECT_EQ(ask("10.0.0.1", "bob", "right"), 200);  // kept
  auto held = send(request("10.1.0.1", basic("held", "x")));  // the one worker is busy
  ASSERT_TRUE(checks_.waitFor("held:x"));
  auto fresh = send(request("10.5.0.9", basic("bob", "right")));
  auto another = send(request("10.6.0.10", basic("bob", "right")));
  settle();
  EXPECT_EQ(ask("10.0.0.1", "bob", "right"), 200) << "standing: the kept check at once";
  EXPECT_FALSE(fresh->answered()) << "no standing, no cookie: its place in the queue";
  EXPECT_FALSE(another->answered());
  checks_.release();
  EXPECT_EQ(held->status(), 401);
  EXPECT_EQ(fresh->status(), 200);
  EXPECT_EQ(another->status(), 200);
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"bob:right", "held:x"})) << "the kept check spared the checks";
}

// Two sign-ons of one address and account at once (two tabs): the second waits behind
// the first, and asks again the moment the first signs on, not when the first would
// have been answered had it failed (here ten minutes on).
TEST_F(ServiceTest, ASignOnWaitingBehindItsPairIsWokenWhenThatOneSignsOn) {
  settings_.workers = 2;
  start();
  auto first = send(request("10.0.0.5", basic("held", "right")));
  ASSERT_TRUE(checks_.waitFor("held:right"));
  auto second = send(request("10.0.0.5", basic("held", "right")));
  settle();
  EXPECT_FALSE(second->answered()) << "one at a time";
  checks_.release();
  EXPECT_EQ(first->status(), 200);
  EXPECT_EQ(second->status(), 200);
}

// A check that fails itself (PAM's error) says nothing of the password: the sign-on
// waiting behind it asks again at once, as behind one that signed on, not when the
// failed one would have been answered had it been a wrong password (ten minutes on).
TEST_F(ServiceTest, ASignOnWaitingBehindItsPairIsWokenWhenThatOnesCheckFailsItself) {
  settings_.workers = 2;
  start();
  auto first = send(request("10.0.0.5", basic("held", "pam-error")));
  ASSERT_TRUE(checks_.waitFor("held:pam-error"));
  auto second = send(request("10.0.0.5", basic("held", "right")));
  settle();
  EXPECT_FALSE(second->answered()) << "one at a time";
  checks_.release();
  EXPECT_EQ(first->status(), 401);
  EXPECT_EQ(second->status(), 200);
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"held:pam-error", "held:right"}));
}

// An account's sign-ons from addresses without standing share one bound and one
// back-off, whatever address or network each comes from: once a guess from one has
// the account waiting and its bound is full, a right password from a new address of
// the same /24, of another /24, of the guesser's /48 or of another /48 is refused
// unchecked, never compared. The address that signed the account on and the browser
// with its device cookie are counted apart: they sign on at once.
TEST_F(ServiceTest, ARightPasswordIsRefusedUncheckedFromAnyNewAddressOnceTheAccountsBoundIsFull) {
  settings_.maxWaitingPerPair = 2;
  start();
  const std::string first = send(request("192.0.2.1", basic("bob", "right")))->answer();
  ASSERT_NE(first.find("Status: 200"), std::string::npos) << first;
  const std::string variable = "Variable-KVT_SET_COOKIE: ";
  const std::size_t at = first.find(variable);
  ASSERT_NE(at, std::string::npos) << first;
  const std::string cookie = first.substr(at + variable.size(), first.find(';', at) - at - variable.size());
  const std::vector<std::pair<std::string, std::string>> device = {{"HTTP_COOKIE", cookie}};

  EXPECT_EQ(ask("10.0.0.5", "bob", "guess-1"), 401);  // the account now waits ten minutes
  auto waiting1 = send(request("10.0.0.6", basic("bob", "guess-2")));
  auto waiting2 = send(request("2001:db8:1:2::1", basic("bob", "guess-3")));
  settle();
  for (const char* address : {"10.0.0.7", "10.1.0.7", "2001:db8:1:3::1", "2001:db8:7:1::1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(ask(address, "bob", "right"), 401);
  }
  EXPECT_EQ(ask("192.0.2.1", "bob", "right"), 200) << "its standing address";
  EXPECT_EQ(send(request("10.0.0.8", basic("bob", "right"), device))->status(), 200) << "its device";
  EXPECT_EQ(ask("10.0.0.9", "carol", "guess"), 401) << "another account is checked";
  EXPECT_FALSE(waiting1->answered());
  EXPECT_FALSE(waiting2->answered());
  EXPECT_EQ(checks_.asked(),
            (std::vector<std::string>{"bob:right", "bob:guess-1", "bob:right", "bob:right", "carol:guess"}));
  stop();
  EXPECT_NE(log().find("from \"10.1.0.7\": refused unchecked"), std::string::npos) << log();
}

// An IPv6 client is its /64: two addresses of it share the pair's back-off, its bound of
// waiting sign-ons, its standing and its record; another /64 is another client, which
// keeps its own turns only where it signed the account on (any other shares the
// account's bound: ARightPasswordIsRefusedUncheckedFromAnyNewAddressOnceTheAccountsBoundIsFull).
TEST_F(ServiceTest, TwoIPv6AddressesOfOneSlash64ShareTheirCountsAndBound) {
  settings_.maxWaitingPerPair = 2;
  start();
  EXPECT_EQ(ask("2001:db8:1:3::1", "bob", "right"), 200);  // that /64 has standing
  EXPECT_EQ(ask("2001:db8:1:2::1", "bob", "guess-1"), 401);  // the pair now waits ten minutes
  auto waiting1 = send(request("2001:db8:1:2::2", basic("bob", "guess-2")));
  auto waiting2 = send(request("2001:db8:1:2:aaaa::3", basic("bob", "guess-3")));
  settle();
  EXPECT_EQ(ask("2001:db8:1:2::4", "bob", "beyond"), 401);
  EXPECT_EQ(ask("2001:db8:1:3:ffff::7", "bob", "another-64"), 401) << "checked: its /64's standing";
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"bob:right", "bob:guess-1", "bob:another-64"}));
  EXPECT_FALSE(waiting1->answered());
  EXPECT_FALSE(waiting2->answered());
  stop();
  EXPECT_NE(log().find("from \"2001:db8:1:2::/64\": refused unchecked"), std::string::npos) << log();
}

TEST_F(ServiceTest, BeyondTheBoundGuessesAreAnsweredWithoutACheck) {
  settings_.maxWaitingPerPair = 2;
  start();
  EXPECT_EQ(ask("10.0.0.6", "bob", "right"), 200);  // that address has standing
  EXPECT_EQ(ask("10.0.0.5", "bob", "guess-1"), 401);  // the pair now waits ten minutes
  auto waiting1 = send(request("10.0.0.5", basic("bob", "guess-2")));
  auto waiting2 = send(request("10.0.0.5", basic("bob", "guess-3")));
  settle();

  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask("10.0.0.5", "bob", "beyond"), 401);
  // The bound is the account's from addresses without standing: the same account from
  // an address that signed it on, and another account from the same address, are
  // checked.
  EXPECT_EQ(ask("10.0.0.6", "bob", "elsewhere"), 401);
  EXPECT_EQ(ask("10.0.0.5", "carol", "other"), 401);
  EXPECT_EQ(checks_.asked(),
            (std::vector<std::string>{"bob:right", "bob:guess-1", "bob:elsewhere", "carol:other"}));
  EXPECT_FALSE(waiting1->answered());
  EXPECT_FALSE(waiting2->answered());
  stop();
  const std::string records = log();
  EXPECT_NE(records.find("refused unchecked"), std::string::npos) << records;
  std::size_t refusals = 0;
  for (std::size_t at = 0; (at = records.find("sign-on refused:", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 3u) << "one record for each check\n" << records;
}

// A domain prefix or a capital makes no new account: "d\bob", "x/Bob" and "bob" share
// one count, one bound of waiting sign-ons and one name in the records.
TEST_F(ServiceTest, APrefixedNameIsTheSameAccount) {
  settings_.maxWaitingPerPair = 2;
  start();
  EXPECT_EQ(ask("10.0.0.5", "bob", "guess-1"), 401);  // the account now waits ten minutes there
  auto waiting1 = send(request("10.0.0.5", basic("d\\bob", "guess-2")));
  auto waiting2 = send(request("10.0.0.5", basic("x/Bob", "guess-3")));
  settle();
  EXPECT_EQ(ask("10.0.0.5", "DOM\\BOB", "beyond"), 401);  // the bound is full
  EXPECT_EQ(checks_.asked(), std::vector<std::string>{"bob:guess-1"});
  EXPECT_FALSE(waiting1->answered());
  EXPECT_FALSE(waiting2->answered());
  stop();
  EXPECT_NE(log().find("refused a sign-on of account \"bob\" (sent as "), std::string::npos) << log();
  EXPECT_NE(log().find("from \"10.0.0.5\": refused unchecked"), std::string::npos) << log();
}

// The bound comes before any comparison: where guessers have the account waiting at
// an address and its bound full, its right password is refused unchecked there, though
// the kept check and the proven password would let it in, prefixed or not. (The owner
// passes on its device: TheOwnersDeviceIsServedWhileGuessesForItsPairWait.)
TEST_F(ServiceTest, ASignOnTheBoundRefusesIsNeverCompared) {
  settings_.maxWaitingPerPair = 1;
  settings_.keepMs = 600000;
  start();
  EXPECT_EQ(ask("10.0.0.1", "bob", "right"), 200);  // the owner signed on elsewhere before
  EXPECT_EQ(ask("10.0.0.5", "bob", "guess-1"), 401);
  auto waiting = send(request("10.0.0.5", basic("bob", "guess-2")));
  settle();
  EXPECT_EQ(ask("10.0.0.5", "bob", "right"), 401);
  EXPECT_EQ(ask("10.0.0.5", "d\\bob", "right"), 401);
  EXPECT_EQ(ask("10.0.0.1", "bob", "right"), 200) << "kept, where it signed on";
  EXPECT_FALSE(waiting->answered());
  EXPECT_EQ(checks_.asked(), (std::vector<std::string>{"bob:right", "bob:guess-1"}));
  stop();
  EXPECT_NE(log().find("refused unchecked"), std::string::npos) << log();
}

// Malformed sign-ons, answered at once, are summed: a record per cause and address in
// a minute, however many come.
TEST_F(ServiceTest, MalformedSignOnsAreSummedInTheRecords) {
  start();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(ask("10.0.0.5", "b\tob", "x"), 401);
    EXPECT_EQ(ask("10.0.0.6", "b\tob", "x"), 401);
  }
  // Text with no colon may be a password sent alone: refused with no account read,
  // and none of it written. A name that is a domain prefix alone counts under no
  // account.
  std::string secret(BASE64_ENCODE_RAW_LENGTH(14), '\0');
  base64_encode_raw(secret.data(), 14, reinterpret_cast<const std::uint8_t*>("PWMARKnocolon1"));
  EXPECT_EQ(send(request("10.0.0.7", "Basic " + secret))->status(), 401);
  EXPECT_EQ(ask("10.0.0.8", "d\\", "x"), 401);
  stop();
  const std::string records = log();
  EXPECT_EQ(records.find("PWMARK"), std::string::npos) << records;
  EXPECT_NE(records.find("an account not read from \"10.0.0.7\""), std::string::npos) << records;
  EXPECT_NE(records.find("from \"10.0.0.8\": the name is empty"), std::string::npos) << records;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = records.find("control character", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << records;
  EXPECT_TRUE(checks_.asked().empty());
}

TEST_F(ServiceTest, AConnectionThatSendsTooLittleOrTooMuchIsEnded) {
  settings_.idleMs = 200;
  start();
  const std::string whole = request("10.0.0.5", basic("bob", "right"));
  std::string tooMuch = record(1, 1, std::string{0, 2, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 40; ++i) tooMuch += record(4, 1, pair("HTTP_X_" + std::to_string(i), std::string(4000, 'a')));
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"nothing", ""},
      {"half a request", whole.substr(0, whole.size() / 2)},
      {"parameters beyond the bound", tooMuch},
  };
  for (const auto& c : cases) {
    Client client(settings_.socketPath);
    ASSERT_TRUE(client.connected());
    // The service may end the connection before all of it is sent.
    if (!client.send(c.sent)) {
      EXPECT_EQ(c.sent, tooMuch) << c.what;
    }
    EXPECT_EQ(client.status(), 0) << c.what;
  }
  EXPECT_EQ(ask("10.0.0.5", "bob", "right"), 200) << "the service still serves";
  EXPECT_EQ(checks_.asked(), std::vector<std::string>{"bob:right"});
}

// With no descriptor left for a new connection, the service waits for one to close,
// then takes the connections that waited meanwhile.
TEST(ServiceLimits, AtTheDescriptorLimitItServesOnceConnectionsClose) {
  kvt::test::TempDir dir("kvt_webauth_");
  chmod(dir.path().c_str(), 0700);
  const std::string socketPath = dir.path() + "/socket";
  const std::string logPath = dir.path() + "/records";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 2);
    // A limit the connection bound does not reach first: the descriptors fill up
    // below it, 8 left for the service's own and its connections.
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_NOFILE, &limit);
    int open_ = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d) != nullptr) ++open_;
      closedir(d);
    }
    for (int i = open_; i < 200 - 8; ++i)
      if (open("/dev/null", O_RDONLY) < 0) break;
    Settings settings;
    settings.socketPath = socketPath;
    settings.idleMs = 600000;
    settings.maxConnections = 1000;
    settings.check = [](const std::string&, const std::string&) { return ntshim::kAuthBadPassword; };
    _exit(serve(settings));
  }
  struct stat st{};
  for (int i = 0; i < 12000 && stat(socketPath.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Client>(socketPath));
  Client waiting(socketPath);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(request("10.0.0.5", "")));
  // The service found its descriptors full (what it says when it stops accepting).
  for (int i = 0; i < 12000; ++i) {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("no new connection could be taken") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  idle.clear();
  EXPECT_EQ(waiting.status(), 401);
  Client after(socketPath);
  ASSERT_TRUE(after.send(request("10.0.0.5", "")));
  EXPECT_EQ(after.status(), 401);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(logPath);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("no new connection could be taken"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace webauth
