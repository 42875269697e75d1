// kvtsvctool's "svc.ini": the registry values its report lists. And what the report
// prints of them: in text mode, gathered text reaches the terminal with no character
// the system's logs escape left raw (a control, C1 or format character, a byte of no
// valid UTF-8), a line feed kept only where whole lines are printed.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ntshim/eventlog/eventlog.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/report_sources.h"
#include "tools/report_writer.h"

namespace {

// True when the text holds nothing the escaper would escape (so nothing raw).
bool escapedAlready(std::string_view text) { return ntshim::escapeControlText(text) == text; }

void checkTerminalText(std::string_view gathered) {
  std::ostringstream one, lines;
  kvttools::ReportWriter(one, kvttools::ReportMode::kText).text(gathered);
  kvttools::ReportWriter(lines, kvttools::ReportMode::kText).lines(gathered);
  if (!escapedAlready(one.str())) __builtin_trap();
  const std::string all = lines.str();
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find('\n', start), all.size());
    if (!escapedAlready(std::string_view(all).substr(start, end - start))) __builtin_trap();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string path = kvt_fuzz::writeScratchFile("svc.ini", input);
  std::vector<kvttools::SvcIniEntry> entries;
  if (kvttools::readSvcIni(path, entries) && entries.size() > kvttools::kSvcIniMaxEntries)
    __builtin_trap();
  for (const auto& entry : entries) {
    checkTerminalText(entry.keyPath);
    checkTerminalText(entry.valueName);
  }
  checkTerminalText(input);
  return 0;
}
