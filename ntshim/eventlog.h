// The event-log stand-in: an append-only record file per event source.
//
// Each source ("kvtcgi", "tlld", ...) has the file "<source>.evt" in the event-log
// folder: the registry value "EventLogDir" under kProductKey, else KVT_INSTALL_PREFIX
// "/var/log". A record is one text line written with a single write(2) under an
// exclusive flock of the file, so records of concurrent processes never mix and their
// numbers run on without gaps. Fields are tab-separated; every field is escaped, so an
// insert string may hold any byte (tab, newline, "%", NUL) and still reads back as
// exactly one string:
//
//   KVTEV1 <record> <time> <source> <type> <eventId> <category> <count> <insert>... <hex data>
//
// Every record is also sent to syslog(3) with the source as ident.
// Nothing here keeps state between calls; the caller owns the strings it passes.
// reportEvent is not async-signal-safe (it reads the registry and calls syslog).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ntshim {

// Event types, as the callers pass them.
constexpr std::uint16_t kEventError = 1;
constexpr std::uint16_t kEventWarning = 2;
constexpr std::uint16_t kEventInformation = 4;
constexpr std::uint16_t kEventAuditSuccess = 8;
constexpr std::uint16_t kEventAuditFailure = 16;

struct EventRecord {
  std::uint64_t recordNumber = 0;  // 1 for the first record of a source
  std::int64_t timeWritten = 0;    // seconds since 1970, UTC
  std::string source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::vector<std::string> inserts;  // each exactly as reported
  std::vector<std::uint8_t> data;    // raw data, may be empty
};

// True when `source` can name an event source: 1 to 64 characters, none of them "/",
// "\", a control character or a blank, and not "." or "..". Registering a source on
// this system means exactly this check.
bool isValidEventSource(const std::string& source);

// The folder holding the record files (registry "EventLogDir", else the default).
std::string eventLogDir();

// Path of the record file of `source` ("" when the source name is not valid).
std::string eventLogPath(const std::string& source);

// Appends one record (creating folder and file when missing) and sends it to syslog.
// Returns 0, or an errno value (EINVAL for an invalid source name).
int reportEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::vector<std::string>& inserts,
                const void* data = nullptr, std::size_t dataLen = 0);

// Reads every record of `source`, oldest first. A missing file gives no records and 0.
// A line that does not parse is skipped. Returns 0 or an errno value.
int readEvents(const std::string& source, std::vector<EventRecord>& records);

// The text of one record line without the line end, and its reverse (used by the
// writer, the reader and the tests). parseEventLine returns false for a malformed line.
std::string formatEventLine(const EventRecord& record);
bool parseEventLine(const std::string& line, EventRecord& record);

}  // namespace ntshim
