#include "loginsvc/tll_limits.h"

#include <sys/resource.h>

#include <algorithm>

#include "loginsvc/tll_server.h"
#include "ntshim/registry/registry.h"

namespace tlld {

ConnectionLimits readConnectionLimits() {
  ConnectionLimits limits;
  const struct {
    const char* name;
    int* value;
    std::uint32_t low, high;
  } values[] = {
      {"MaxConnections", &limits.maxConnections, 1, 65536},
      {"MaxConnectionsPerAddress", &limits.maxConnectionsPerAddress, 1, 65536},
      {"ConnectionLifetime", &limits.lifetimeSeconds, 1, 86400},
      {"MaxAnnouncesPerConnection", &limits.maxAnnounces, 1, 65536},
      {"WorkerThreads", &limits.workerThreads, 1, 256},
      {"RefusalLogInterval", &limits.refusalLogSeconds, 1, 86400},
      {"AddressFailuresBeforeDelay", &limits.failuresBeforeDelay, 1, 65536},
      {"FailureDelay", &limits.failureDelayMs, 0, 60000},
  };
  for (const auto& v : values) {
    std::uint32_t read = 0;
    if (ntshim::regQueryDword(ntshim::kTlldKey, v.name, read) == ntshim::kRegOk &&
        read >= v.low && read <= v.high)
      *v.value = static_cast<int>(read);
  }
  return limits;
}

long raiseOpenFileLimit() {
  // Descriptors beyond the highest socket number served would only hold sockets that
  // are refused, and helpers that close every descriptor up to the limit pay for each.
  const rlim_t usable = kMaxSocketNumber + 1;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? usable : std::min(limit.rlim_max, usable);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
    return static_cast<long>(std::min(limit.rlim_cur, usable));
  const rlimit raised{wanted, limit.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return static_cast<long>(wanted);
  return static_cast<long>(limit.rlim_cur);
}

int connectionCapacity(const ConnectionLimits& limits, long openFiles) {
  // The service's own descriptors (standard streams, listening socket, event queue,
  // logs), those each worker's account look-up and password check open for a moment,
  // and the sockets closed on the service's side that wait for their terminal.
  const long reserve = 32 + 4L * limits.workerThreads + kMaxLingering;
  const long usable = std::min<long>(openFiles, kMaxSocketNumber + 1) - reserve;
  long capacity = std::max<long>(usable, 1);
  if (limits.maxConnections > 0) capacity = std::min<long>(capacity, limits.maxConnections);
  return static_cast<int>(capacity);
}

long long waitUnderLoad(long long waitMs, std::size_t held, int capacity) {
  if (capacity <= 0 || held * 2 <= static_cast<std::size_t>(capacity)) return waitMs;
  const long long free = held >= static_cast<std::size_t>(capacity)
                             ? 0
                             : capacity - static_cast<long long>(held);
  const long long scaled = waitMs * 2 * free / capacity;
  return std::max(scaled, std::min<long long>(waitMs, 5000));
}

}  // namespace tlld
