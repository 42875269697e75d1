// Load on tlld for its tests and benchmarks, as a crowd of hostile clients would make
// it: many connections from many loopback addresses, driven by one thread without
// blocking, each doing one thing over and over until stopped:
// - kIdle: connects and sends nothing; when the service closes it, connects again at
//   once;
// - kWrongPassword: sends a sign-on with a wrong password (no announce) whenever the
//   last one was answered; when the service closes it, connects again at once;
// - kAnnounce: announces at once and again every `announceEveryMs`, and never signs
//   on; when the service closes it, connects again at once;
// - kUnknownNames: as kWrongPassword, with a name no account has, another each time;
// - kSlowWrongPassword: as kWrongPassword, each request sent a byte at a time, one
//   every `slowByteMs`.
// A connection refused at a bound (ERROR 1) connects again a little later.
//
// All traffic goes to 127.0.0.0/8; the driver's loop is bounded by its count and by
// the time given to start().
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loginsvc/tll_protocol.h"
#include "tests/tlld/tlld_client.h"

namespace tlld::test {

// `count` loopback addresses 127.<second>.x.y, each different.
inline std::vector<std::string> loopbackAddresses(int second, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back("127." + std::to_string(second) + "." + std::to_string(i / 250) + "." +
                  std::to_string(i % 250 + 1));
  return out;
}

class LoadDriver {
 public:
  enum class Kind { kIdle, kWrongPassword, kAnnounce, kUnknownNames, kSlowWrongPassword };

  explicit LoadDriver(int port) : port_(port) {}
  ~LoadDriver() {
    stop();
    for (Slot& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  LoadDriver(const LoadDriver&) = delete;
  LoadDriver& operator=(const LoadDriver&) = delete;

  // `perAddress` connections of `kind` from each address; before start().
  void add(Kind kind, const std::vector<std::string>& addresses, int perAddress,
           const std::string& user = "bob") {
    for (const std::string& a : addresses)
      for (int i = 0; i < perAddress; ++i) {
        Slot s;
        s.kind = kind;
        s.from = a;
        s.user = user;
        slots_.push_back(std::move(s));
      }
  }

  // How often a kAnnounce connection announces again; before start().
  void announceEvery(long long ms) { announceEveryMs_ = ms; }
  // How long a kSlowWrongPassword connection waits between two bytes; before start().
  void slowByteEvery(long long ms) { slowByteMs_ = ms; }

  // Runs the load on a thread of its own for at most `limit`.
  void start(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    thread_ = std::thread([this, deadline] { run(deadline); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  long connects() const { return connects_; }        // connections opened
  long wrongAnswered() const { return wrong_; }       // wrong passwords answered ERROR 7
  long refused() const { return refused_; }           // connections refused with ERROR 1

 private:
  struct Slot {
    Kind kind = Kind::kIdle;
    std::string from;
    std::string user;
    int fd = -1;
    bool connected = false;
    std::vector<std::uint8_t> in;
    long long retryAtMs = 0;
    long long announceAtMs = 0;  // kAnnounce: the next announce
    std::vector<std::uint8_t> out;  // kSlowWrongPassword: the bytes still to send
    long long byteAtMs = 0;         // kSlowWrongPassword: the next byte
  };

  static long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void open(std::size_t index) {
    Slot& s = slots_[index];
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, s.from.c_str(), &local.sin_addr);
    const int on = 1;
    ::setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
      drop(s, 100);
      return;
    }
    ++connects_;
    s.connected = false;
    s.in.clear();
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT;
    e.data.u64 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &e);
  }

  void drop(Slot& s, long long laterMs) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.out.clear();
    s.retryAtMs = nowMs() + laterMs;
  }

  bool sendWrongPassword(Slot& s) {
    const std::string user =
        s.kind == Kind::kUnknownNames ? "no-such-" + std::to_string(++unknownNames_) : s.user;
    std::vector<std::uint8_t> data(user.begin(), user.end());
    const std::string password = "wrong-password";
    data.push_back(0);
    data.insert(data.end(), password.begin(), password.end());
    data.push_back(0);
    std::vector<std::uint8_t> bytes =
        Terminal::header(kMajorAuthenticate, 1, static_cast<std::uint16_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (s.kind == Kind::kSlowWrongPassword) {
      s.out = std::move(bytes);
      s.byteAtMs = 0;
      return sendSlowByte(s);
    }
    return ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  bool sendSlowByte(Slot& s) {
    if (s.out.empty()) return true;
    if (::send(s.fd, s.out.data(), 1, MSG_NOSIGNAL) != 1) return false;
    s.out.erase(s.out.begin());
    s.byteAtMs = nowMs() + slowByteMs_;
    return true;
  }

  void announce(Slot& s) {
    const std::vector<std::uint8_t> bytes = Terminal::header(kMajorAnnounce, 2, 0);
    if (::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return drop(s, 0);
    s.announceAtMs = nowMs() + announceEveryMs_;
  }

  void onEvent(std::size_t index, std::uint32_t events) {
    Slot& s = slots_[index];
    if (s.fd < 0) return;
    if (!s.connected && (events & EPOLLOUT) != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return drop(s, 100);
      s.connected = true;
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = index;
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &e);
      if (guesses(s) && !sendWrongPassword(s)) return drop(s, 0);
      if (s.kind == Kind::kAnnounce) announce(s);
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
    std::uint8_t block[4096];
    bool closed = false;
    for (int reads = 0; reads < 64; ++reads) {
      const ssize_t n = ::recv(s.fd, block, sizeof block, 0);
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      if (n <= 0) break;
      s.in.insert(s.in.end(), block, block + n);
    }
    while (s.in.size() >= kReplyHeaderSize) {
      const std::size_t length = (std::size_t{s.in[2]} << 8) | s.in[3];
      if (s.in.size() < kReplyHeaderSize + length) break;
      const std::uint8_t type = s.in[0], code = s.in[1];
      s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(kReplyHeaderSize + length));
      if (type == kReplyError && code == kErrSystem) {
        ++refused_;
        return drop(s, 100);
      }
      if (guesses(s) && type == kReplyError && code == kErrBadUserOrPassword) {
        ++wrong_;
        if (!sendWrongPassword(s)) return drop(s, 0);
      }
    }
    if (closed) drop(s, 0);  // closed by the service: at once again
  }

  void run(std::chrono::steady_clock::time_point deadline) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<epoll_event> events(256);
    for (long round = 0; round < 10000000 && !stop_ && std::chrono::steady_clock::now() < deadline;
         ++round) {
      const long long now = nowMs();
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd < 0 && s.retryAtMs <= now) open(i);
        else if (s.fd >= 0 && s.connected && s.kind == Kind::kAnnounce && s.announceAtMs <= now)
          announce(s);
        else if (s.fd >= 0 && s.connected && !s.out.empty() && s.byteAtMs <= now &&
                 !sendSlowByte(s))
          drop(s, 0);
      }
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < n; ++i) onEvent(events[static_cast<std::size_t>(i)].data.u64, events[static_cast<std::size_t>(i)].events);
    }
    for (Slot& s : slots_) drop(s, 0);
    ::close(epoll_);
  }

  static bool guesses(const Slot& s) {
    return s.kind == Kind::kWrongPassword || s.kind == Kind::kUnknownNames ||
           s.kind == Kind::kSlowWrongPassword;
  }

  const int port_;
  std::vector<Slot> slots_;
  long unknownNames_ = 0;
  long long slowByteMs_ = 250;
  int epoll_ = -1;
  long long announceEveryMs_ = 3500;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> connects_{0}, wrong_{0}, refused_{0};
};

}  // namespace tlld::test
