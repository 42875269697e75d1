// kvtevents: prints the event-log records readably.
//
//   kvtevents [source...]
//   kvtevents -m <message file> <source>
//
// Without a source, every source that has a record file is printed: those of the common
// event-log folder and those with a folder of their own (tlld's is root's). Each insert string
// stands on a line of its own, its control characters (C1 controls too) and bytes that
// are no UTF-8 shown escaped ("\t", "\n", "\xhh", a backslash doubled) so one insert is
// always one line; an escape "\xHH" a service wrote itself is shown as it is (tlld
// writes "a\x1B[2Jb" for a name with an ESC, and kvtevents shows it so).
// Each record's message text is taken from its own source's message file (the registry
// value "EventMessageFile" of the source) and shown with the inserts put in, one line
// of the text per output line; -m names another file for the one source named with it
// (a message file holds one source's messages, so -m with no or several sources is
// refused). A bare file name given to -m ("kvtEN_US.dll", as the registry names the
// catalogues) is looked for only in the folder of the source's own message file (the
// install's), never in the current folder; a link, FIFO or device given as the message
// file is named and never followed, opened or waited on. A line of the record file that holds no record (one cut short by a writer
// that was stopped, say) is shown in its place as "Line N" and counted on standard
// error. The texts name the product groups as installed (ntshim::withProductGroupNames).
//
// A source without records says so ("<source>: no records"), and so does a run that
// finds no record file at all; neither is an error (exit status 0).
//
// A source named that is neither registered nor has a record file is unknown: said so,
// and the exit status is 1. So it is when a record file cannot be read: a link, FIFO,
// device or file with a second name where a record file or its folder belongs is
// named, never followed or waited on (the event log opens its files through the door).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "ntshim/accounts/accounts.h"
#include "ntshim/nls/catalogue.h"
#include "ntshim/commands/command_help.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"
#include "ntshim/escapes/hex_text.h"
#include "ntshim/door/tree_access.h"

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

// One line whatever the insert holds, as the record file escapes it ("\\" for a
// backslash, "\t", "\n", "\r", "\xhh"), but for a backslash that starts an escape
// "\xhh" already: a service that escapes its inserts itself (tlld writes "a\x1b[2Jb"
// for a name with an ESC) reads as its own log shows it, not with its escapes doubled.
std::string visible(const std::string& s) {
  const auto hex = [](char c) { return ntshim::hexDigitValue(c) >= 0; };
  const std::string_view text(s);
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3])) {
      out += ntshim::escapeEventField(text.substr(from, i - from));
      out += '\\';
      from = i + 1;
    }
  }
  return out + ntshim::escapeEventField(text.substr(from));
}

// The message text with the inserts in place, one output line per line of the text:
// the inserts are escaped first, so only the text's own line ends start a new line.
void printText(const std::string& text, const std::vector<std::string>& inserts) {
  std::vector<std::string> shown;
  for (const auto& i : inserts) shown.push_back(visible(i));
  std::string all = ntshim::formatMessageInserts(ntshim::withProductGroupNames(text), shown);
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
  const char* lead = "  Text: ";
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = all.find('\n', start);
    std::string line = all.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = ntshim::escapeControlText(line);
    std::cout << (line.empty() && start > 0 ? "" : lead) << line << "\n";
    if (lf == std::string::npos) break;
    lead = "        ";
    start = lf + 1;
  }
}

// The catalogue's texts end by saying the message went to the event log "and to the
// system journal": that part stands only for a record the journal took.
constexpr std::string_view kJournalClause = " and to the system journal";

std::string sentByThisRecord(std::string text, const ntshim::EventRecord& r) {
  if (r.journal == ntshim::EventRecord::kJournalTook) return text;
  for (std::size_t at; (at = text.find(kJournalClause)) != std::string::npos;)
    text.erase(at, kJournalClause.size());
  return text;
}

// Where the record went, as the record itself says.
const char* whereItWent(const ntshim::EventRecord& r) {
  switch (r.journal) {
    case ntshim::EventRecord::kJournalTook: return "to the event log and to the system journal";
    case ntshim::EventRecord::kJournalMissed:
      return "to the event log only: the system journal did not take it (no system log was reached)";
    default: return "to the event log (the record does not say whether the system journal took it)";
  }
}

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
    if (auto text = cat->find(r.eventId)) printText(sentByThisRecord(std::string(*text), r), r.inserts);
  }
  std::cout << "  Sent:  " << whereItWent(r) << "\n";
  if (!r.data.empty()) {
    std::cout << "  Data:";
    char hex[3] = {' '};
    for (std::size_t i = 0; i < r.data.size(); ++i) {
      if (i % 16 == 0 && i > 0) std::cout << "\n       ";
      ntshim::hexByte(r.data[i], hex + 1);
      std::cout.write(hex, sizeof hex);
    }
    std::cout << "\n";
  }
}

// The path of the message file the registry names for `source`; empty when none.
std::string sourceCatalogueName(const std::string& source) {
  std::string path;
  if (ntshim::regQueryString(std::string(ntshim::kEventLogKey) + "\\" + source, "EventMessageFile",
                             path) != ntshim::kRegOk)
    return {};
  return path;
}

// The message file -m names. A bare name ("kvtEN_US.dll", as the registry names the
// catalogues) is looked for only in the folder of the source's registered message file,
// the install's, never in the current folder, where anyone may have put a file of that
// name; without a registered one, a bare name is refused (empty result, `why` set).
// A name with a folder is the path given, opened as the door opens it.
std::string givenCatalogue(const std::string& given, const std::string& source, std::string& why) {
  if (given.find('/') != std::string::npos) return given;
  const std::string registered = sourceCatalogueName(source);
  const std::size_t slash = registered.rfind('/');
  if (slash == std::string::npos) {
    why = "-m " + given + ": a bare file name is looked for in the folder of " + source +
          "'s message file, and the registry names none for it: give the file's path "
          "(./" + given + " for one in this folder)";
    return {};
  }
  return registered.substr(0, slash + 1) + given;
}

// The message file of `source` as the registry names it; none when it names none, or
// when it cannot be read (said on standard error).
std::optional<ntshim::MessageCatalogue> sourceCatalogue(const std::string& source) {
  const std::string path = sourceCatalogueName(source);
  if (path.empty()) return std::nullopt;
  std::string err;
  auto cat = ntshim::MessageCatalogue::open(path, &err);
  if (!cat) std::cerr << "kvtevents: " << source << ": no message texts: " << err << "\n";
  return cat;
}

// True when source is registered or has a record file.
bool isKnownSource(const std::string& source, const std::vector<std::string>& withFiles) {
  if (std::find(withFiles.begin(), withFiles.end(), source) != withFiles.end()) return true;
  std::vector<std::string> registered;
  // A registry that cannot be read cannot say a source is unknown: its records are
  // looked for as those of any other.
  if (ntshim::regListSubkeys(ntshim::kEventLogKey, registered) != ntshim::kRegOk) return true;
  return std::find(registered.begin(), registered.end(), source) != registered.end();
}

// Why the records of a source could not be read, in words.
std::string unreadableWhy(int error, const std::string& source, const std::string& refusedAt) {
  if (tree_access::isRefused(error)) {
    const std::string place = refusedAt.empty() ? ntshim::eventLogPath(source) : refusedAt;
    return ntshim::escapeLogText(place) + " is " + tree_access::refusedWhat(error) +
           " where a record file or its folder belongs: it was not opened, and nothing was read "
           "through it";
  }
  if (error == EFBIG)
    return ntshim::escapeLogText(ntshim::eventLogPath(source)) +
           ": larger than twice the size set for record files (MaxSize): not read, as no writer "
           "of records leaves it so; the next record written cuts it back to its newest part";
  return ntshim::escapeLogText(ntshim::eventLogPath(source)) + ": " + std::strerror(error);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: kvtevents [source...] | kvtevents -m <message file> <source>\n";
  if (ntshim::asksForHelp(argc, argv)) {
    return ntshim::printHelp(
        "usage: kvtevents [source...] | kvtevents -m <message file> <source>\n"
        "Prints the event log's records readably: for each record its number, time, source,\n"
        "type, event id and category, its message text with the inserts put in, each insert\n"
        "on a line of its own (control characters and bytes that are no UTF-8 escaped), and\n"
        "whether the system journal took its copy. Lines of a record file that hold no\n"
        "record are shown where they stand and counted on standard error.\n"
        "  source               print this source's records (kvtcgi, tlld, ...); without\n"
        "                       one, every source that has a record file\n"
        "  -m <message file>    take the texts from this message file instead of the\n"
        "                       source's own (one source only); a bare file name is looked\n"
        "                       for beside the source's own message file\n"
        "Exit status: 0 done (a source without records too), 1 an unknown source or a\n"
        "record file that cannot be read, 2 a wrong command line or message file.\n");
  }
  const char* messageFile = nullptr;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-m" && i + 1 < argc) {
      messageFile = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << usage;
      return 2;
    } else {
      sources.push_back(a);
    }
  }
  std::optional<ntshim::MessageCatalogue> given;
  if (messageFile != nullptr) {
    // A message file's texts belong to one source: read through it, another source's
    // records would show texts that say something else.
    if (sources.size() != 1) {
      std::cerr << "kvtevents: -m names the message file of one source: name that source\n"
                << usage;
      return 2;
    }
    std::string err;
    const std::string file = givenCatalogue(messageFile, sources[0], err);
    if (!file.empty()) given = ntshim::MessageCatalogue::open(file, &err);
    if (!given) {
      std::cerr << "kvtevents: " << err << "\n";
      return 2;
    }
  }
  const std::vector<std::string> withFiles = ntshim::eventSources();
  const bool named = !sources.empty();
  if (!named) sources = withFiles;
  if (sources.empty()) std::cout << "no records: no event source has a record file\n";
  int status = 0;
  for (const auto& s : sources) {
    if (!ntshim::isValidEventSource(s)) {
      std::cerr << "kvtevents: not an event source name: " << ntshim::escapeLogText(s) << "\n";
      status = 2;
      continue;
    }
    const std::optional<ntshim::MessageCatalogue> cat = given ? std::move(given) : sourceCatalogue(s);
    std::vector<ntshim::EventRecord> records;
    std::vector<ntshim::UnreadableLine> unreadable;
    std::string refusedAt;
    if (int rc = ntshim::readEvents(s, records, &unreadable, &refusedAt)) {
      std::cerr << "kvtevents: " << unreadableWhy(rc, s, refusedAt) << "\n";
      status = 1;
      continue;
    }
    if (named && records.empty() && unreadable.empty() && !isKnownSource(s, withFiles)) {
      std::cerr << "kvtevents: " << s << ": no such event source (none is registered under "
                << "that name, and it has no record file)\n";
      status = 1;
      continue;
    }
    if (records.empty() && unreadable.empty()) {
      std::cout << s << ": no records\n";
      continue;
    }
    // Lines that hold no record are shown where they stand, lines in a row as one, and
    // counted on stderr.
    auto next = unreadable.begin();
    auto showUnreadableUpTo = [&](std::size_t recordsBefore) {
      for (; next != unreadable.end() && next->recordsBefore <= recordsBefore; ++next) {
        if (next->lines > 1) {
          std::cout << "Lines " << next->lineNumber << "-" << next->lineNumber + next->lines - 1 << "  "
                    << s << "  " << next->lines << " lines in a row that hold no record ("
                    << (next->emptyLines == next->lines ? std::string("all empty")
                                    : std::to_string(next->length) + " bytes")
                    << ")\n";
          continue;
        }
        std::cout << "Line " << next->lineNumber << "  " << s << "  "
                  << (next->torn ? "a record cut short when its writer was stopped"
                                 : "not a readable record")
                  << " (" << next->length << " bytes)\n";
      }
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      showUnreadableUpTo(i);
      print(records[i], cat);
    }
    showUnreadableUpTo(records.size());
    if (!unreadable.empty()) {
      std::uint64_t lines = 0, empty = 0;
      for (const auto& u : unreadable) {
        lines += u.lines;
        empty += u.emptyLines;
      }
      std::cerr << "kvtevents: " << ntshim::eventLogPath(s) << ": " << lines
                << " line(s) hold no readable record";
      if (lines > unreadable.size()) std::cerr << ", in " << unreadable.size() << " place(s)";
      if (empty > 0) std::cerr << ", " << empty << " of them empty";
      std::cerr << "; the records around them are shown\n";
    }
  }
  return status;
}
