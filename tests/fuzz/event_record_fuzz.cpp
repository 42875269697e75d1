// The event log's record lines: every line of the input through the reader; a record
// it accepts, written again, must read back the same.
#include <cstdint>
#include <sstream>
#include <string>

#include "ntshim/eventlog/eventlog.h"

namespace {

bool same(const ntshim::EventRecord& a, const ntshim::EventRecord& b) {
  return a.recordNumber == b.recordNumber && a.timeWritten == b.timeWritten &&
         a.source == b.source && a.type == b.type && a.category == b.category &&
         a.eventId == b.eventId && a.inserts == b.inserts && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(lines, line)) {
    ntshim::EventRecord record;
    if (!ntshim::parseEventLine(line, record)) continue;
    std::string again = ntshim::formatEventLine(record);
    ntshim::EventRecord reread;
    if (!ntshim::parseEventLine(again, reread) || !same(record, reread)) __builtin_trap();
  }
  return 0;
}
