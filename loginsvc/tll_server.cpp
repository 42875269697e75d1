#include "loginsvc/tll_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "loginsvc/tll_user_data.h"

namespace tlld {
namespace {

std::atomic<int> gActiveConnections{0};

// The code an exception report carries for a failure of the C++ run time.
constexpr unsigned long kExceptionCode = 0xE06D7363;

// PAM and NSS modules run on the connection threads and need more than the 32 KB the
// request buffers alone would.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kThreadStack = 4u << 20;
#else
constexpr std::size_t kThreadStack = 512u << 10;
#endif

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the socket is readable: 1 readable, 0 timed out, -1 failed.
int waitReadable(int socket, long long timeoutMs) {
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    const long long ms = timeoutMs < 0 ? 0 : timeoutMs > 2147483647LL ? 2147483647LL : timeoutMs;
    const int rc = ::poll(&p, 1, static_cast<int>(ms));
    if (rc < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

// Reads and throws away `count` bytes the request announced but nobody read, so they
// are never taken as the next header. One deadline covers the whole drain. False when
// they did not all arrive in time.
bool drain(int socket, std::size_t count) {
  std::uint8_t sink[512];
  const long long deadline =
      monotonicMs() + static_cast<long long>(tllSettings().options.timeoutSeconds) * 1000;
  while (count > 0) {
    if (waitReadable(socket, deadline - monotonicMs()) <= 0) return false;
    const ssize_t n = ::recv(socket, sink, count < sizeof sink ? count : sizeof sink, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// What a request left behind and what happens to the connection next.
struct Outcome {
  int result = 0;
  bool dataConsumed = true;
  bool close = false;
};

Outcome doAnnounce(ConnectionRecord& rec, std::uint32_t& seed, const RequestHeader& h) {
  const bool logging = tllSettings().options.logConnections;
  if (h.minor != 2) {
    tllLog(TLL7025, static_cast<int>(h.minor));
    reply_error(rec.socket, kErrInvalidMinor, nullptr);
    return {kErrInvalidMinor, h.dataLength == 0, false};
  }
  const std::string client = clientText(rec);
  if (h.dataLength != 0) {
    tllLog(TLL7027, client.c_str(), static_cast<int>(h.dataLength));
    reply_error(rec.socket, kErrInvalidLength, nullptr);
    return {kErrInvalidLength, false, false};
  }
  // The seed must never be 0, which means "no announce" to the next request.
  seed = static_cast<std::uint32_t>(::time(nullptr));
  if (seed == 0) seed = 1;
  if (logging) tllLog(TLL7053, client.c_str());
  const int rc = reply_announce(rec.socket, 2, seed);
  if (rc == 0 && logging) tllLog(TLL7043, "DO_ANNOUNCE", client.c_str(), 0);
  return {rc, true, false};
}

int sendMountReply(const ConnectionRecord& rec, const MountDescription& m, const char* variable) {
  if (tllSettings().options.logConnections) {
    const int message = m.type == kMountTftp ? TLL7019 : m.type == kMountRfs ? TLL7048 : TLL7017;
    tllLog(message, clientText(rec).c_str(), m.server.c_str(), m.path.c_str(), variable);
  }
  return reply_mount(rec.socket, m.type, m.server.c_str(), m.path.c_str(), variable);
}

Outcome processAuthentication(ConnectionRecord& rec, std::uint32_t seed, const RequestHeader& h) {
  const ServiceSettings& settings = tllSettings();
  const bool logging = settings.options.logConnections;
  const std::string client = clientText(rec);
  if (h.dataLength < kMinAuthDataLength || h.dataLength > kMaxAuthDataLength) {
    tllLog(TLL7027, client.c_str(), static_cast<int>(h.dataLength));
    reply_error(rec.socket, kErrInvalidLength, nullptr);
    return {kErrInvalidLength, false, false};
  }
  std::uint8_t raw[kMaxAuthDataLength];
  std::uint8_t plain[kMaxAuthDataLength];
  const long got = recvWithDeadline(rec.socket, raw, h.dataLength, settings.options.timeoutSeconds);
  if (got < 0) {
    const int e = errno;
    tllLog(TLL7008, e);
    reply_error(rec.socket, kErrSystem, std::strerror(e));
    return {kErrSystem, true, true};
  }
  if (got != h.dataLength) {
    // The rest may still arrive; it must not be read as a header, so the connection ends.
    tllLog(TLL7009);
    reply_error(rec.socket, kErrInvalidLength, nullptr);
    return {kErrInvalidLength, true, true};
  }
  if (seed != 0) {
    if (descrambleUserData(h.dataLength, plain, raw, seed) != 0) {
      tllLog(TLL7047, client.c_str());
      reply_error(rec.socket, kErrCorruptedData, nullptr);
      explicit_bzero(plain, sizeof plain);
      return {kErrCorruptedData, true, true};
    }
  } else {
    std::memcpy(plain, raw, h.dataLength);
  }
  explicit_bzero(raw, sizeof raw);
  AuthData auth;
  int error = 0;
  const int fault = splitAuthData(plain, h.dataLength, seed != 0, auth, &error);
  explicit_bzero(plain, sizeof plain);
  if (fault != 0) {
    tllLog(fault);
    reply_error(rec.socket, error, nullptr);
    return {error, true, true};
  }

  UserData data;
  int rc = kErrSystem;
  try {
    rc = GetUserData(auth.user, auth.password, auth.newPassword,
                     ntohl(rec.client.sin_addr.s_addr), settings.serverData, data);
  } catch (const std::exception&) {
    tllReportException("GetUserData", kExceptionCode);
  }
  if (rc != 0) {
    tllLog(TLL7015, auth.user.c_str(), rc);
    reply_error(rec.socket, rc, "");
    return {rc, true, false};
  }
  int sent = reply_id_posix(rec.socket, data.uid, data.gid);
  if (logging) tllLog(TLL7016, client.c_str(), static_cast<int>(data.uid), static_cast<int>(data.gid));
  auto env = [&](const char* name, const std::string& value) {
    if (sent != 0) return;
    if (logging) tllLog(TLL7018, client.c_str(), name, value.c_str());
    sent = reply_env(rec.socket, 1, name, value.c_str());
  };
  env("USER", data.user);
  env("GROUP", data.group);
  if (!data.lang.empty()) env("LANG", data.lang);
  for (const auto& [name, value] : data.extraEnv) env(name.c_str(), value);
  if (sent == 0) sent = sendMountReply(rec, data.home, "HOME");
  if (sent == 0) sent = sendMountReply(rec, data.userConfig, "KVT_USERCONFIG_SERVER");
  if (sent == 0) sent = sendMountReply(rec, data.prodSysDefaults, "KVT_PROD_SYSDEFAULTS");
  return {sent, true, false};
}

Outcome doAuthenticate(ConnectionRecord& rec, std::uint32_t seed, const RequestHeader& h) {
  Outcome o;
  if (h.minor == 1 || h.minor == 2) {
    o = processAuthentication(rec, seed, h);
  } else {
    tllLog(TLL7025, static_cast<int>(h.minor));
    reply_error(rec.socket, kErrInvalidMinor, nullptr);
    o = {kErrInvalidMinor, h.dataLength == 0, false};
  }
  if (tllSettings().options.logConnections) tllLog(TLL7028, clientText(rec).c_str(), o.result);
  return o;
}

bool isFailedSignOn(int result) {
  return result == kErrAccountDisabled || result == kErrBadUserOrPassword ||
         result == kErrPasswordExpired || result == kErrNewPasswordRefused;
}

void closeConnection(ConnectionRecord* record) {
  const std::string client = clientText(*record);
  ::close(record->socket);
  if (tllSettings().options.logConnections) tllLog(TLL7045, client.c_str(), 0);
  delete record;
}

// Runs the requests of one connection until it ends.
void serveRequests(ConnectionRecord& rec) {
  const ServiceSettings& settings = tllSettings();
  const bool logging = settings.options.logConnections;
  const int timeout = settings.options.timeoutSeconds;
  std::uint32_t seed = 0;
  int failedSignOns = 0;
  for (;;) {
    const int ready = waitReadable(rec.socket, static_cast<long long>(timeout) * 1000);
    if (ready < 0) {
      const int e = errno;
      if (logging) tllLog(TLL7041, clientText(rec).c_str());
      reply_error(rec.socket, kErrSystem, std::strerror(e));
      return;
    }
    if (ready == 0) {
      if (logging) tllLog(TLL7042, clientText(rec).c_str(), timeout);
      return;
    }
    std::uint8_t raw[kRequestHeaderSize];
    const long got = recvWithDeadline(rec.socket, raw, sizeof raw, timeout);
    if (got < 0) {
      const int e = errno;
      tllLog(TLL7008, e);
      reply_error(rec.socket, kErrSystem, std::strerror(e));
      return;
    }
    if (got == 0) return;
    if (got != static_cast<long>(kRequestHeaderSize)) {
      tllLog(TLL7009);
      reply_error(rec.socket, kErrInvalidLength, nullptr);
      return;
    }
    const RequestHeader h = parseRequestHeader(raw);
    if (logging)
      tllLog(TLL7023, clientText(rec).c_str(), static_cast<int>(h.clientId),
             static_cast<int>(h.major), static_cast<int>(h.minor));
    if (h.clientId != kClientTessel) {
      tllLog(TLL7026, static_cast<int>(h.clientId));
      reply_error(rec.socket, kErrNotTerminal, nullptr);
      return;
    }
    Outcome o;
    if (h.major == kMajorAnnounce) {
      o = doAnnounce(rec, seed, h);
    } else if (h.major == kMajorAuthenticate) {
      o = doAuthenticate(rec, seed, h);
    } else {
      tllLog(TLL7024, static_cast<int>(h.major));
      reply_error(rec.socket, kErrInvalidRequest, nullptr);
      o = {kErrInvalidRequest, h.dataLength == 0, false};
    }
    if (o.result == 0) {
      if (logging) tllLog(TLL7022, clientText(rec).c_str());
      o.result = reply_done(rec.socket);
    }
    if (o.close || o.result == kErrSystem || o.result == kErrCorruptedData) return;
    if (isFailedSignOn(o.result) && ++failedSignOns >= kMaxFailedAuthentications) return;
    if (!o.dataConsumed && !drain(rec.socket, h.dataLength)) return;
  }
}

void* connectionThread(void* arg) {
  serveConnection(static_cast<ConnectionRecord*>(arg));
  return nullptr;
}

// The connection threads' requests run in their own thread; a failure there must never
// reach the process.
void serveGuarded(ConnectionRecord& record) {
  try {
    serveRequests(record);
  } catch (const std::exception&) {
    tllReportException("serveConnection", kExceptionCode);
  }
}

}  // namespace

std::string clientText(const ConnectionRecord& record) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &record.client.sin_addr, text, sizeof text);
  return text;
}

long recvWithDeadline(int socket, std::uint8_t* buffer, std::size_t count, int timeoutSeconds) {
  const long long deadline = monotonicMs() + static_cast<long long>(timeoutSeconds) * 1000;
  std::size_t done = 0;
  while (done < count) {
    const int ready = waitReadable(socket, deadline - monotonicMs());
    if (ready < 0) return -1;
    if (ready > 0) {
      const ssize_t n = ::recv(socket, buffer + done, count - done, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return -1;
      if (n == 0) return static_cast<long>(done);
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (monotonicMs() >= deadline) break;
  }
  return static_cast<long>(done);
}

void serveConnection(ConnectionRecord* record) {
  const int active = ++gActiveConnections;
  if (record->socket > kMaxSocketNumber || active > kMaxConnections) {
    if (record->socket > kMaxSocketNumber)
      tllLog(TLL7044, record->socket, kMaxSocketNumber);
    else
      tllLog(TLL7044, active, kMaxConnections);
    reply_error(record->socket, kErrSystem, nullptr);
  } else {
    serveGuarded(*record);
  }
  closeConnection(record);
  --gActiveConnections;
}

int createListenSocket(int port) {
  const int s = tllSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    tllLog(TLL7034, errno);
    std::_Exit(-2);
  }
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    tllLog(TLL7035, errno);
    std::_Exit(-2);
  }
  return s;
}

void acceptLoop(int listenSocket) {
  for (;;) {
    std::unique_ptr<ConnectionRecord> record(new (std::nothrow) ConnectionRecord);
    if (!record) {
      tllLog(TLL7004);
      tllExit(kExitNoMemory);
    }
    socklen_t len = sizeof record->client;
    const int s = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&record->client), &len,
                            SOCK_CLOEXEC);
    if (s < 0) {
      // Running out of descriptors or a connection reset before accept are passing
      // conditions; only a broken listening socket ends the service.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM || errno == EPROTO) {
        if (errno == EMFILE || errno == ENFILE) ::usleep(100000);
        continue;
      }
      tllLog(TLL7005);
      tllExit(6);
    }
    record->socket = s;
    record->client.sin_family = AF_INET;
    // Replies go out as several small sends; without this each one after the first
    // would wait for the terminal's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    ConnectionRecord* raw = record.release();
    const int rc = pthread_create(&thread, &attr, connectionThread, raw);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      ::close(raw->socket);
      delete raw;
      tllLog(TLL7116, -1);
    }
  }
}

}  // namespace tlld
