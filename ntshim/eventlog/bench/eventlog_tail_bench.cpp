// How long one record takes to write after another account appended to the record
// file: 100 MB (or the size given) of empty lines, of one line without a line end, of
// binary, and, to compare, after a file of records alone. Each case is written into a
// fresh file in a folder of its own under the system's temporary folder; the time is
// that of deliverEvent, wall clock, the median and the slowest of `rounds` records each
// written after a fresh copy of the damage (the first record after it is the one that
// has to look for the last record; the one after that finds its own). Twice: with the
// record files' size limit as installed (4 MiB: the file is cut back, with the damage
// left out) and with a limit of 1 GiB (the file is only appended to, and the last
// record looked for as far back as a writer ever looks, 64 MiB).
//
//   eventlog_tail_bench [megabytes] [rounds]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// `bytes` of `kind` appended to the file at `path`, a block at a time.
void appendDamage(const std::string& path, const std::string& kind, std::size_t bytes) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  std::string block(1 << 20, '\n');
  if (kind == "one line") std::fill(block.begin(), block.end(), 'x');
  std::uint32_t state = 2463534242u;
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    if (kind == "binary")
      for (char& c : block) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char pattern[] = "/tmp/kvt-eventlog-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;
  ::setenv("KVT_REGISTRY", (root + "/registry.ini").c_str(), 1);
  if (ntshim::regSetString(ntshim::kProductKey, "EventLogDir", root + "/logs") != ntshim::kRegOk) {
    std::fprintf(stderr, "the registry file could not be written\n");
    return 1;
  }
  // The records' copies go nowhere: the journal is not what is measured.
  ntshim::setSystemLog(root + "/no-system-log");
  const std::string path = root + "/logs/bench.evt";
  bool ok = true;
  for (const std::uint32_t maxSize : {ntshim::kEventLogDefaultMaxSize, 1u << 30}) {
    if (ntshim::regSetDword(ntshim::kEventLogKey, "MaxSize", maxSize) != ntshim::kRegOk) return 1;
    std::printf("one record written after %zu MB appended to its record file, size limit %u MiB "
                "(%d rounds; ms):\n",
                megabytes, maxSize >> 20, rounds);
    for (const std::string kind : {"records only", "empty lines", "one line", "binary"}) {
      std::vector<double> first, next;
      std::uint64_t damaged = 0;
      for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(path);
        for (int i = 0; i < 100; ++i)
          ok = ntshim::reportEvent("bench", ntshim::kEventInformation, 0, 1, {"before"}) == 0 && ok;
        if (kind != "records only") appendDamage(path, kind, megabytes << 20);
        for (auto* into : {&first, &next}) {
          const auto start = Clock::now();
          const ntshim::EventDelivery d =
              ntshim::deliverEvent("bench", ntshim::kEventInformation, 0, 2, {"after"});
          into->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          ok = d.record == 0 && ok;
          if (into == &first) damaged = d.damagedBytes;
        }
      }
      std::sort(first.begin(), first.end());
      std::sort(next.begin(), next.end());
      std::printf("  %-13s first record: median %8.2f  max %8.2f   the one after: median %6.2f   "
                  "damage said: %llu bytes\n",
                  kind.c_str(), first[first.size() / 2], first.back(), next[next.size() / 2],
                  static_cast<unsigned long long>(damaged));
    }
  }
  std::filesystem::remove_all(root);
  return ok ? 0 : 1;
}
