#include "loginsvc/tll_limits.h"

#include "ntshim/registry.h"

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
  };
  for (const auto& v : values) {
    std::uint32_t read = 0;
    if (ntshim::regQueryDword(ntshim::kTlldKey, v.name, read) == ntshim::kRegOk &&
        read >= v.low && read <= v.high)
      *v.value = static_cast<int>(read);
  }
  return limits;
}

}  // namespace tlld
