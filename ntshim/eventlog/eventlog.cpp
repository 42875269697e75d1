// The event-log store: one escaped text line per record, appended with one write(2)
// under an exclusive flock, and a copy to the system journal. Layout in eventlog.h; the
// record file in record_file.cpp, its places in event_places.cpp, the line in
// event_line.cpp, the journal's copy in system_journal.cpp, the signal handler's
// record in prepared_event.cpp.
#include "ntshim/eventlog/eventlog.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {

using namespace event_detail;

EventDelivery deliverEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                           std::uint32_t eventId, const std::vector<std::string>& inserts,
                           const void* data, std::size_t dataLen) {
  EventDelivery delivery;
  if (!isValidEventSource(source)) {
    delivery.record = EINVAL;
    return delivery;
  }
  EventRecord r;
  r.timeWritten = static_cast<std::int64_t>(std::time(nullptr));
  r.source = source;
  r.type = type;
  r.category = category;
  r.eventId = eventId;
  r.inserts = inserts;
  if (data && dataLen > 0) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    r.data.assign(p, p + dataLen);
  }
  const std::string dir = eventSourceDir(source);
  const std::string name = source + ".evt";
  const tree_access::Fd folder = openRecordFolder(dir, true, delivery.record);
  bool sent = false;
  if (folder.valid())
    delivery.record = appendRecord(folder.get(), name, dir + "/" + name, r,
                                   [&](const EventRecord& numbered, const Tail& after) {
                                     sent = true;
                                     delivery.damagedBytes = after.damagedBytes;
                                     delivery.pastBound = after.pastBound;
                                     return delivery.journal = sendToSystemLog(numbered, 0, &after);
                                   });
  // The journal gets its copy whatever became of the record file's: it may be the one
  // place the record is kept.
  if (!sent) delivery.journal = sendToSystemLog(r, delivery.record);
  return delivery;
}

int reportEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::vector<std::string>& inserts, const void* data,
                std::size_t dataLen) {
  return deliverEvent(source, type, category, eventId, inserts, data, dataLen).record;
}

}  // namespace ntshim
