// What both tlld benchmarks do before their loads: room for many descriptors, and a
// tlld started in a sandbox with its messages kept out of the figures.
#ifndef KVT_TESTS_TLLD_TLLD_BENCH_START_H_
#define KVT_TESTS_TLLD_TLLD_BENCH_START_H_

#include <cstdio>

#include <sys/resource.h>

#include "tests/tlld/tlld_sandbox.h"

namespace tlld::bench {

// The load's connections need descriptors of their own: the soft limit goes up to the
// hard one (tlld, started from here, takes what it needs from that).
inline void raiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Starts tlld in `box` with its console captured; false (said) when it did not start.
[[nodiscard]] inline bool startQuietly(tlld::test::TlldSandbox& box) {
  if (box.dir().empty()) {
    std::fprintf(stderr, "the sandbox could not be made\n");
    return false;
  }
  box.captureConsole();
  if (!box.start({"-T20"})) {
    std::fprintf(stderr, "tlld did not start\n");
    return false;
  }
  return true;
}

}  // namespace tlld::bench

#endif  // KVT_TESTS_TLLD_TLLD_BENCH_START_H_
