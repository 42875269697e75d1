// kvtevents: prints the event-log records readably.
//
//   kvtevents [-m <catalogue>] [source]
//
// Without a source, every source of the event-log folder is printed. Each insert string
// stands on a line of its own, its control characters (C1 controls too) shown escaped
// ("\t", "\n", "\xHH") so one insert is always one line. With -m, the message text of
// each event id is taken from that catalogue and shown with the inserts put in. A line of the record
// file that holds no record (one cut short by a writer that was stopped, say) is shown
// in its place as "Line N" and counted on standard error.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "ntshim/catalogue.h"
#include "ntshim/eventlog.h"

namespace {

const char* typeName(std::uint16_t type) {
  switch (type) {
    case ntshim::kEventError: return "Error";
    case ntshim::kEventWarning: return "Warning";
    case ntshim::kEventInformation: return "Information";
    case ntshim::kEventAuditSuccess: return "Audit Success";
    case ntshim::kEventAuditFailure: return "Audit Failure";
    default: return "Type ?";
  }
}

// One line whatever the insert holds, as the record file escapes it.
std::string visible(const std::string& s) { return ntshim::escapeEventField(s); }

void print(const ntshim::EventRecord& r, const std::optional<ntshim::MessageCatalogue>& cat) {
  char when[32] = "?";
  std::time_t t = static_cast<std::time_t>(r.timeWritten);
  struct tm tm{};
  if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::cout << "Record " << r.recordNumber << "  " << when << "  " << r.source << "  "
            << typeName(r.type) << "  Event ID " << r.eventId << "  Category " << r.category
            << "\n";
  for (std::size_t i = 0; i < r.inserts.size(); ++i)
    std::cout << "  Insert " << (i + 1) << ": " << visible(r.inserts[i]) << "\n";
  if (cat) {
    if (auto text = cat->find(r.eventId))
      std::cout << "  Text: " << visible(ntshim::formatMessageInserts(*text, r.inserts)) << "\n";
  }
  if (!r.data.empty()) {
    std::cout << "  Data:";
    char hex[4];
    for (std::size_t i = 0; i < r.data.size(); ++i) {
      if (i % 16 == 0 && i > 0) std::cout << "\n       ";
      std::snprintf(hex, sizeof hex, " %02x", r.data[i]);
      std::cout << hex;
    }
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<ntshim::MessageCatalogue> cat;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-m" && i + 1 < argc) {
      std::string err;
      cat = ntshim::MessageCatalogue::open(argv[++i], &err);
      if (!cat) {
        std::cerr << "kvtevents: " << err << "\n";
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "usage: kvtevents [-m <catalogue>] [source]\n";
      return 2;
    } else {
      sources.push_back(a);
    }
  }
  if (sources.empty()) {
    std::string dir = ntshim::eventLogDir();
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".evt") == 0)
          sources.push_back(n.substr(0, n.size() - 4));
      }
      ::closedir(d);
    }
    std::sort(sources.begin(), sources.end());
  }
  int status = 0;
  for (const auto& s : sources) {
    if (!ntshim::isValidEventSource(s)) {
      std::cerr << "kvtevents: not an event source name: " << s << "\n";
      status = 2;
      continue;
    }
    std::vector<ntshim::EventRecord> records;
    std::vector<ntshim::UnreadableLine> unreadable;
    if (int rc = ntshim::readEvents(s, records, &unreadable)) {
      std::cerr << "kvtevents: " << ntshim::eventLogPath(s) << ": " << std::strerror(rc) << "\n";
      status = 1;
      continue;
    }
    // Lines that hold no record are shown where they stand, and counted on stderr.
    auto next = unreadable.begin();
    auto showUnreadableUpTo = [&](std::size_t recordsBefore) {
      for (; next != unreadable.end() && next->recordsBefore <= recordsBefore; ++next)
        std::cout << "Line " << next->lineNumber << "  " << s << "  "
                  << (next->torn ? "a record cut short when its writer was stopped"
                                 : "not a readable record")
                  << " (" << next->length << " bytes)\n";
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      showUnreadableUpTo(i);
      print(records[i], cat);
    }
    showUnreadableUpTo(records.size());
    if (!unreadable.empty())
      std::cerr << "kvtevents: " << ntshim::eventLogPath(s) << ": " << unreadable.size()
                << " line(s) hold no readable record\n";
  }
  return status;
}
