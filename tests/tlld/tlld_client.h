// A small terminal for tests and benchmarks: speaks the login protocol to a tlld on the
// loopback interface, sends requests byte by byte as a terminal would, and reads the
// replies back as records.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "loginsvc/tll_protocol.h"

namespace tlld::test {

// How long a read waits for the service by default. A wait ends as soon as the reply
// or the close comes, so the limit only has to cover a heavily loaded machine.
inline constexpr int kReplyWaitMs = 60000;

struct Reply {
  std::uint8_t type = 0xFF;  // 0xFF: no reply (closed or timed out)
  std::uint8_t code = 0;
  std::vector<std::uint8_t> body;

  // The NUL-terminated texts of the body from `offset` on.
  std::vector<std::string> texts(std::size_t offset = 0) const {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = offset; i < body.size(); ++i) {
      if (body[i] == 0) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(body[i]);
      }
    }
    return out;
  }
  std::uint32_t word(std::size_t offset) const {
    return (std::uint32_t{body[offset]} << 24) | (std::uint32_t{body[offset + 1]} << 16) |
           (std::uint32_t{body[offset + 2]} << 8) | body[offset + 3];
  }
};

class Terminal {
 public:
  // Connects to the service at `port`, from the loopback address `from` when given
  // (any of 127.0.0.0/8), so tests can act as several clients.
  explicit Terminal(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      // The port is chosen at connect time, as for an unbound socket, so many short
      // connections do not run out of ports held by earlier ones.
      const int on = 1;
      ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint32_t seed() const { return seed_; }

  bool sendRaw(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::vector<std::uint8_t> header(std::uint8_t major, std::uint8_t minor,
                                          std::uint16_t length, std::uint16_t client = 1) {
    std::vector<std::uint8_t> h(kRequestHeaderSize);
    encodeRequestHeader({major, minor, client, length}, h.data());
    return h;
  }

  bool sendAnnounce() { return sendRaw(header(kMajorAnnounce, 2, 0)); }

  // Sends an authentication request; scrambles with the last ANNOUNCE seed when one
  // was received (the new password is then sent too).
  bool sendAuthentication(const std::string& user, const std::string& password,
                          const std::string& newPassword = "") {
    std::vector<std::uint8_t> data(user.begin(), user.end());
    data.push_back(0);
    data.insert(data.end(), password.begin(), password.end());
    data.push_back(0);
    if (seed_ != 0) {
      data.insert(data.end(), newPassword.begin(), newPassword.end());
      data.push_back(0);
      scrambleUserData(data, seed_);
    }
    std::vector<std::uint8_t> bytes = header(kMajorAuthenticate, 1,
                                             static_cast<std::uint16_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return sendRaw(bytes);
  }

  // Reads one reply, waiting at most `timeoutMs`.
  Reply read(int timeoutMs = kReplyWaitMs) {
    Reply r;
    std::uint8_t h[kReplyHeaderSize];
    if (!readExactly(h, sizeof h, timeoutMs)) return r;
    const std::size_t length = (std::size_t{h[2]} << 8) | h[3];
    std::vector<std::uint8_t> body(length);
    if (length > 0 && !readExactly(body.data(), length, timeoutMs)) return r;
    r.type = h[0];
    r.code = h[1];
    r.body = std::move(body);
    if (r.type == kReplyAnnounce && r.body.size() == 4) seed_ = r.word(0);
    return r;
  }

  // Reads replies up to and including DONE or ERROR.
  std::vector<Reply> readUntilDoneOrError(int timeoutMs = kReplyWaitMs) {
    std::vector<Reply> out;
    for (;;) {
      out.push_back(read(timeoutMs));
      const std::uint8_t t = out.back().type;
      if (t == kReplyDone || t == kReplyError || t == 0xFF) return out;
    }
  }

  // True when a reply (or the close) has arrived and not been read yet; does not wait.
  bool hasBytesWaiting() {
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // True when the service closed the connection in order: the end of the stream comes
  // within `timeoutMs`, no further byte before it, and no reset.
  bool closedInOrder(int timeoutMs = kReplyWaitMs) {
    if (!pending_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    std::uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

  // True when the service closed the connection (no further byte within `timeoutMs`):
  // an orderly close, or a reset when it closed with bytes of ours still unread.
  bool closedByPeer(int timeoutMs = kReplyWaitMs) {
    if (!pending_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    std::uint8_t b;
    const ssize_t n = ::recv(fd_, &b, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  // Takes bytes from what earlier reads brought in first; reads as much as has
  // arrived, so a block of replies costs one read, not two per reply.
  bool readExactly(std::uint8_t* out, std::size_t count, int timeoutMs) {
    std::size_t done = 0;
    while (done < count) {
      if (pending_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        std::uint8_t block[4096];
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n <= 0) return false;
        pending_.assign(block, block + n);
      }
      const std::size_t take = std::min(count - done, pending_.size());
      std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take), out + done);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
      done += take;
    }
    return true;
  }

  int fd_ = -1;
  std::vector<std::uint8_t> pending_;
  std::uint32_t seed_ = 0;
};

}  // namespace tlld::test
