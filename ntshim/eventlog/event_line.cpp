// One record as one line of its record file, and back (eventlog.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/escapes/escaped_text.h"
#include "ntshim/escapes/hex_text.h"

namespace ntshim {

using namespace event_detail;

// Turns a record into one tab-separated line and such a line back into a record. Formatting
// escapes the text fields, so a raw tab can only be a separator; parsing relies on this when it
// splits first and decodes each field afterwards. Numbers go through one bounded decimal reader,
// which leaves its output alone when it refuses the digits.
bool event_detail::readDecimal(const char* p, std::size_t n, std::uint64_t max, std::uint64_t& value) {
  // No writer writes more digits than a 64-bit number has.
  if (n == 0 || n > 20) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    const auto d = static_cast<std::uint64_t>(p[i] - '0');
    // Tested before multiplying, so v never passes max or wraps. With max 65535 and v 6553, the
    // digit 5 passes ((65535 - 5) / 10 is 6553) and 6 fails ((65535 - 6) / 10 is 6552).
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

namespace {

constexpr std::size_t kFixedFields = 8;  // tag .. count, before the inserts

bool parseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t& v) {
  return readDecimal(s.data(), s.size(), max, v);
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      // What follows the last tab counts as a field even when empty, so a record without data
      // still has its data field.
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::string formatEventLine(const EventRecord& r) {
  std::string line = kTag;
  auto field = [&](const std::string& s) {
    line += '\t';
    line += s;
  };
  field(std::to_string(r.recordNumber));
  field(std::to_string(r.timeWritten));
  field(escapeEventField(r.source));
  field(std::to_string(r.type));
  field(std::to_string(r.eventId));
  field(std::to_string(r.category));
  field(std::to_string(r.inserts.size()));
  for (const auto& s : r.inserts) field(escapeEventField(s));
  line += '\t';
  appendHex(line, r.data.data(), r.data.size());
  if (r.journal != EventRecord::kJournalUnknown) line += r.journal == EventRecord::kJournalTook ? "\tj1" : "\tj0";
  return line;
}

bool parseEventLine(const std::string& line, EventRecord& r) {
  auto f = splitTabs(line);
  if (f.size() < kFixedFields + 1 || f[0] != kTag) return false;  // + the data field
  std::uint64_t rec, type, id, cat, count;
  // Bounding the count by the number of fields keeps the sums below from wrapping.
  if (!parseUnsigned(f[1], UINT64_MAX, rec) || !parseUnsigned(f[4], 0xFFFF, type) ||
      !parseUnsigned(f[5], 0xFFFFFFFFu, id) || !parseUnsigned(f[6], 0xFFFF, cat) ||
      !parseUnsigned(f[7], f.size(), count))
    return false;
  // The journal's field after the data, when the record has it.
  int journal = EventRecord::kJournalUnknown;
  // With two inserts, 12 fields mean a journal field is present and 11 mean the data comes last.
  // Dropping it puts the data at the back again.
  if (f.size() == kFixedFields + count + 2 && (f.back() == "j0" || f.back() == "j1")) {
    journal = f.back() == "j1" ? EventRecord::kJournalTook : EventRecord::kJournalMissed;
    f.pop_back();
  }
  if (f.size() != kFixedFields + count + 1) return false;
  std::string_view t = f[2];
  bool negative = !t.empty() && t[0] == '-';
  std::uint64_t when;
  // The sign comes off first because only digits are read; a magnitude up to INT64_MAX can be
  // negated without overflow.
  if (!parseUnsigned(negative ? t.substr(1) : t, INT64_MAX, when)) return false;
  EventRecord out;
  out.recordNumber = rec;
  out.timeWritten = negative ? -static_cast<std::int64_t>(when) : static_cast<std::int64_t>(when);
  if (!decodeEscapedText(f[3], out.source)) return false;
  out.type = static_cast<std::uint16_t>(type);
  out.eventId = static_cast<std::uint32_t>(id);
  out.category = static_cast<std::uint16_t>(cat);
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    if (!decodeEscapedText(f[8 + i], s)) return false;
    out.inserts.push_back(std::move(s));
  }
  std::string_view hexData = f.back();
  if (hexData.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hexData.size(); i += 2) {
    const int byte = hexPairValue(hexData[i], hexData[i + 1]);
    if (byte < 0) return false;
    out.data.push_back(static_cast<std::uint8_t>(byte));
  }
  out.journal = journal;
  // Only a line that parsed whole reaches r; a refused one leaves the caller's record as it was.
  r = std::move(out);
  return true;
}

}  // namespace ntshim
