// Text building shared by log lines and displayed message texts: time stamp, insert
// expansion, "%y"/"%m" replacement, line end, the one cut, and the event-log entry.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "ntshim/eventlog/eventlog.h"
#include "platform/vor_internal.h"

namespace vor {
namespace {

// A format such as "%999999d" would otherwise ask for a huge string.
constexpr int kMaxWidth = 4096;  // bounds a width or precision of an insert format

// One piece of an insert expansion: `literal` marks percent signs that the format
// itself wrote ("%%"), the only ones that can separate inserts.
struct Out {
  std::string text;
  // Runs parallel to text, one flag per byte; add() keeps the two the same size, and the splitting
  // loop relies on that.
  std::vector<bool> literal;
  void add(const std::string& s, bool lit = false) {
    text += s;
    literal.insert(literal.end(), s.size(), lit);
  }
};

template <typename T>
std::string render(const std::string& spec, T value) {
  // The first call only measures, the second writes. An error and an empty result both give an
  // empty string.
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return "";
  // One byte more than the text, for the zero that snprintf writes; the resize below drops it.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), spec.c_str(), value);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

}  // namespace

std::string timeStamp() {
  std::time_t now = std::time(nullptr);
  struct tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d ", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const VorLevelEntry* findLevel(const VorLog* log, int level) {
  // Null when the log has no levels or none matches; with duplicate level numbers the first one
  // wins.
  if (!log->levels) return nullptr;
  for (int i = 0; i < log->levelCount; ++i)
    if (log->levels[i].level == level) return &log->levels[i];
  return nullptr;
}

// Formats piece by piece instead of in one vsnprintf call, so that it knows which percent signs
// the format wrote itself. The conversions take their values from args in order, then the result
// is split into inserts at each pair of such signs.
std::vector<std::string> expandInsertFormat(const char* format, va_list* args, int savedErrno) {
  Out out;
  bool usedY = false, usedM = false;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out.add(std::string(1, *p++));
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.add("%", true);
      ++p;
      continue;
    }
    if (*p == 'y' || *p == 'm') {
      // Only the first %y and the first %m are expanded; later ones stay in the text as they
      // stand. Neither takes an argument.
      bool& used = *p == 'y' ? usedY : usedM;
      if (!used) {
        used = true;
        if (*p == 'y') {
          out.add(std::to_string(savedErrno));
        } else {
          char buf[256];
          // The GNU form of strerror_r returns the address of the text, which need not be buf.
          out.add(strerror_r(savedErrno, buf, sizeof buf));
        }
      } else {
        out.add(std::string(start, 2));
      }
      ++p;
      continue;
    }
    std::string spec = "%";
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    // Reads a width or precision, from digits or from an int argument for '*'. Digits stop
    // counting once the value reaches the bound: 99999 becomes 9999, then 4096.
    auto number = [&](int& into) {
      if (*p == '*') {
        ++p;
        into = va_arg(*args, int);
      } else {
        into = 0;
        while (*p >= '0' && *p <= '9') {
          if (into < kMaxWidth) into = into * 10 + (*p - '0');
          ++p;
        }
      }
      if (into > kMaxWidth) into = kMaxWidth;
      if (into < -kMaxWidth) into = -kMaxWidth;
    };
    int width = 0, precision = -1;
    // A leading 0 was already taken as a flag, so a width starts with 1 to 9 or '*'.
    bool hasWidth = *p == '*' || (*p >= '1' && *p <= '9');
    if (hasWidth) number(width);
    if (*p == '.') {
      ++p;
      number(precision);
      // A negative precision from '*' counts as none, as in printf.
      if (precision < 0) precision = -1;
    }
    std::string length;
    while (*p && std::strchr("hljztLq", *p)) length += *p++;
    char conv = *p;
    // The format ended inside a conversion: its characters are kept as text, and no value is
    // fetched for it.
    if (!conv) {
      out.add(start);
      break;
    }
    ++p;
    // Values from '*' go into the spec as digits, so render passes a single value. A width of -5
    // gives "%-5d", which printf reads as left-aligned in 5.
    if (hasWidth) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    // The length decides the type fetched by va_arg; a wrong size would shift every later
    // argument.
    bool ll = length == "ll" || length == "q" || length == "j";
    bool l = length == "l" || length == "z" || length == "t";
    switch (conv) {
      case 'd': case 'i':
        if (ll) out.add(render(spec + "lld", va_arg(*args, long long)));
        else if (l) out.add(render(spec + "ld", va_arg(*args, long)));
        else out.add(render(spec + "d", va_arg(*args, int)));
        break;
      case 'u': case 'o': case 'x': case 'X':
        if (ll) out.add(render(spec + "ll" + conv, va_arg(*args, unsigned long long)));
        else if (l) out.add(render(spec + "l" + conv, va_arg(*args, unsigned long)));
        else out.add(render(spec + conv, va_arg(*args, unsigned)));
        break;
      case 'c':
        out.add(render(spec + "c", va_arg(*args, int)));
        break;
      case 's': {
        const char* s = va_arg(*args, const char*);
        // A null string must not reach snprintf.
        out.add(render(spec + "s", s ? s : "(null)"));
        break;
      }
      case 'p':
        out.add(render(spec + "p", va_arg(*args, void*)));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == "L") out.add(render(spec + "L" + conv, va_arg(*args, long double)));
        else out.add(render(spec + conv, va_arg(*args, double)));
        break;
      // The pointer is still fetched, so that the following arguments stay in step.
      case 'n':
        (void)va_arg(*args, void*);  // never written through
        break;
      default:
        // An unknown conversion is copied unchanged and takes no argument.
        out.add(std::string(start, static_cast<std::size_t>(p - start)));
    }
  }

  std::vector<std::string> inserts(1);
  for (std::size_t i = 0; i < out.text.size(); ++i) {
    // The format "a%%%%b" yields "a%%b" with both signs marked, hence the inserts "a" and "b".
    // Percent signs that came from an argument are unmarked and never split. After the ninth
    // insert, further pairs stay in its text.
    if (inserts.size() < 9 && out.literal[i] && i + 1 < out.text.size() && out.literal[i + 1]) {
      inserts.emplace_back();
      ++i;
      continue;
    }
    inserts.back() += out.text[i];
  }
  return inserts;
}

// Replaces the first reference to the token with the number, a space on each side; false when
// there is none. The plain form is looked for first.
bool replaceErrorToken(std::string& text, char token, int number) {
  const std::string value = " " + std::to_string(number) + " ";
  const char plain[3] = {'%', token, '\0'};
  auto at = text.find(plain);
  if (at != std::string::npos) {
    text.replace(at, 2, value);
    return true;
  }
  // Positional form "%<digit>$<token>": references above it move down by one. The
  // search goes from one "%" to the next (a message text runs to some kilobytes).
  for (std::size_t i = text.find('%'); i != std::string::npos && i + 3 < text.size();
       i = text.find('%', i + 1)) {
    if (text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '$' && text[i + 3] == token) {
      char removed = text[i + 1];
      text.replace(i, 4, value);
      // With token 'm' and number 5, "%1$s %2$m %3$d" becomes "%1$s  5  %2$d": the removed
      // reference no longer has an insert, so higher ones close the gap.
      for (std::size_t j = 0; j + 2 < text.size(); ++j) {
        if (text[j] == '%' && text[j + 1] > removed && text[j + 1] <= '9' && text[j + 2] == '$')
          --text[j + 1];
      }
      return true;
    }
  }
  return false;
}

void applyLineEnd(std::string& text, unsigned flags) {
  if (flags & VOR_KEEP_LINE_END) return;
  // A text with a carriage return anywhere is taken to have its line end already.
  if (text.find('\r') != std::string::npos) return;
  auto lf = text.rfind('\n');
  // Cuts from the last line feed on, so "done\n" and "done" both end as "done\r\n".
  if (lf != std::string::npos) text.resize(lf);
  text += "\r\n";
}

void cutToRoom(std::string& text, std::size_t room, bool keepLineEnd) {
  if (text.size() <= room) return;
  // With a room of 5, "abcdef\r\n" becomes "abc\r\n" if the line end is to be kept, otherwise
  // "abcde".
  bool crlf = keepLineEnd && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  if (crlf && room >= 2) {
    text.resize(room - 2);
    text += "\r\n";
  } else {
    text.resize(room);
  }
}

std::string traceIndent() {
  ControlBlock& cb = control();
  std::lock_guard<std::mutex> lock(cb.traceLock);
  const VorTraceStack* s = cb.traceStack;
  if (!s) return "";
  // The depth may exceed the number of stored names, so it is limited before it indexes them.
  int depth = s->depth < s->capacity ? s->depth : s->capacity;
  std::string out;
  for (int i = 0; i < depth; ++i) out += "..";
  if (depth > 0) {
    // At depth 2 with the innermost name "load" the result is ".... load: ", the name cut to
    // nameLength bytes.
    const char* name = s->names[depth - 1] ? s->names[depth - 1] : "";
    out += " ";
    out += std::string(name).substr(0, s->nameLength > 0 ? static_cast<std::size_t>(s->nameLength) : 0);
    out += ": ";
  }
  return out;
}

bool registerEventSource(const std::string& source) { return ntshim::isValidEventSource(source); }

VorLogDelivery reportLogEvent(const VorLog* log, int eventTypeIndex, int category,
                              unsigned eventId, const std::vector<std::string>& inserts,
                              const VorTraceData* traceData) {
  if (!log->registered) return {EINVAL, 0};
  // Indexes up to 3 are errors, 4 is a warning, and anything above is information.
  std::uint16_t type = eventTypeIndex <= 3   ? ntshim::kEventError
                       : eventTypeIndex == 4 ? ntshim::kEventWarning
                                             : ntshim::kEventInformation;
  std::string data = traceDataBytes(traceData);
  const ntshim::EventDelivery delivered = ntshim::deliverEvent(
      log->eventSource, type, static_cast<std::uint16_t>(category & 0xFFFF), eventId & 0xFFFF,
      inserts, data.empty() ? nullptr : data.data(), data.size());
  return {delivered.record, delivered.journal ? 1 : 0};
}

}  // namespace vor
