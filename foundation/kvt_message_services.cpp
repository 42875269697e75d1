// Message services: unpacking parameters into inserts, logging and text retrieval.
#include "foundation/kvt_message_services.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_trace.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/eventlog/eventlog.h"
#include "platform/vor_log.h"
#include "platform/vor_nls.h"

namespace {

// The calls that log and format pass exactly ten inserts one by one, so a change here needs the
// same change in both argument lists.
constexpr int kInsertCount = 10;
constexpr int kMaxCharInsert = 511;
constexpr int kTextBuffer = 2048;
// Applied only when a blank line separates the two levels; a text without one is not cut.
constexpr int kMaxFirstLevel = 511;

// Index of the table entry with this message number, or -1.
int findMessageNumber(long number) {
  for (int i = 0; i < kKvtMessageCount; ++i)
    if (kvtMessageParmTable[i].msgNumber == number) return i;
  return -1;
}

// The number of a "KVT" id whose fourth character is a digit; -1 otherwise.
long catalogueNumber(const KVTString& id) {
  // Reading stops at the first byte that is not a digit, so "KVT7090" and "KVT7090X" both give
  // 7090.
  const char* s = static_cast<const char*>(id);
  if (id.length() < 4 || std::strncmp(s, "KVT", 3) != 0 ||
      !std::isdigit(static_cast<unsigned char>(s[3])))
    return -1;
  long n = 0;
  for (unsigned i = 3; i < id.length() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    n = n * 10 + (s[i] - '0');
    // Stopping here keeps n far from overflow, however many digits the id has.
    if (n > 99999999) return -1;  // no catalogued number is this long
  }
  return n;
}

// Takes the next blank-delimited word of a description, consuming the blank.
std::string nextWord(const char*& p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Leading white space of any kind is skipped, but only a blank ends the word. At the end of the
  // description the word is empty, which atoi turns into 0.
  const char* start = p;
  while (*p != '\0' && *p != ' ') ++p;
  std::string word(start, p);
  if (*p == ' ') ++p;
  return word;
}

// Gives exactly width bytes: a longer value is cut, a shorter one is filled with NULs.
std::string padWithNul(const std::string& value, std::size_t width) {
  std::string out = value.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// The name is bounded by the array's size, so it need not be NUL-terminated.
std::string jobName() { return std::string(cgiFileName, strnlen(cgiFileName, sizeof cgiFileName)); }

std::string accountName() {
  ntshim::AccountInfo account;
  if (!ntshim::lookupAccountByUid(geteuid(), account)) return std::string();
  return account.name;
}

// An environment value, cut to 64 bytes; "" when it is not set.
std::string requestValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value, strnlen(value, 64));
}

}  // namespace

// Turns packed parameters into display strings and returns the message's table index, or -1.
// inserts must have room for kInsertCount strings; they stay untouched on -1. msgId may be
// rewritten in place: a "CPE" id becomes KVT7501, and an id not found in the table becomes
// KVT7505. In both cases the caller's parameter bytes give way to a replacement built here.
int unpackMessageParms(KVTString& msgId, void* parms, int length, KVTString* inserts) {
  KVT_TRACE_FUNCTION(0x3501);
  if (length < 0) length = 0;
  std::string replacement;  // parameter bytes of our own when the id is rewritten
  const char* bytes = static_cast<const char*>(parms);

  const char* id = static_cast<const char*>(msgId);
  if (msgId.length() >= 3 && std::strncmp(id, "CPE", 3) == 0) {
    // The file layer's number, then the system's reason when the message carries one.
    replacement = "rc=" + std::string(id + 3, msgId.length() - 3);
    // For CPE24 with a reason TEXT this makes "rc=24 (TEXT)". It is then padded or cut to 255
    // bytes; stripTrailing below takes the blanks off a *CHAR insert.
    if (length > 0) replacement += " (" + std::string(bytes, static_cast<std::size_t>(length)) + ")";
    replacement.resize(255, ' ');
    // Assigned only after the number was copied out, because id was taken from the old msgId.
    msgId = KVTString("KVT7501");
  }
  int index = findMessageNumber(catalogueNumber(msgId));
  if (index < 0) {
    KVTString job, user, number;
    // It fills the three fields whatever happens (0 always).
    (void)getJobInfo(job, user, number);
    // The unknown id goes first, in 7 bytes, followed by the three job fields. getJobInfo pads
    // each field to its full width, so each one starts at a fixed offset.
    replacement = padWithNul(std::string(static_cast<const char*>(msgId), msgId.length()), 7);
    replacement.append(static_cast<const char*>(job), job.length());
    replacement.append(static_cast<const char*>(user), user.length());
    replacement.append(static_cast<const char*>(number), number.length());
    msgId = KVTString("KVT7505");
    index = findMessageNumber(7505);
  }
  if (!replacement.empty()) {
    // bytes now points into replacement, which must not be changed again before the loop below is
    // done.
    bytes = replacement.data();
    length = static_cast<int>(replacement.size());
  }
  zrbk_FFDCTrace(0x3501, 1);
  zrbk_FFDCTraceBytes(&index, 4);
  if (index < 0) return -1;

  for (int i = 0; i < kInsertCount; ++i) inserts[i] = KVTString();
  const KvtMessageParmDescr& entry = kvtMessageParmTable[index];
  const char* p = entry.parmText;
  int pos = 0;
  int left = length;
  // Each group of the description is four words: insert number, name, type and width. The insert
  // number decides the slot, while the order of the groups decides where the bytes are taken from.
  for (int g = 0; g < entry.parmCount; ++g) {
    const int number = std::atoi(nextWord(p).c_str());
    const std::string name = nextWord(p);
    const std::string type = nextWord(p);
    const int width = std::atoi(nextWord(p).c_str());
    if (number < 1 || number > kInsertCount) continue;
    KVTString& insert = inserts[number - 1];
    // The name in parentheses is the fallback. With 10 bytes of data and two groups of width 10,
    // the second insert shows its name instead of a value.
    insert = KVTString(("(" + name + ")").c_str());
    if (left <= 0) continue;
    if (type == "*CHAR") {
      // Limited by the declared width, the insert maximum and the bytes left, so the read never
      // passes the end of the data.
      int n = std::min(std::min(width, kMaxCharInsert), left);
      const char* at = bytes + pos;
      const void* nul = std::memchr(at, '\0', static_cast<std::size_t>(n));
      // An embedded NUL ends the value early, which matches the NUL fill that addParm writes after
      // one.
      if (nul != nullptr) n = static_cast<int>(static_cast<const char*>(nul) - at);
      insert = KVTString(at, static_cast<unsigned>(n));
      // Removes the blanks that addParm added to reach the fixed width.
      insert.stripTrailing();
    } else if (type == "*BIN") {
      // Puts the bytes together least significant first, as addParm(int) stores them. The cast to
      // a signed 32-bit value restores the sign: FE FF FF FF gives -2. Bytes missing at the end
      // count as zero.
      std::uint32_t u = 0;
      for (int b = 0; b < 4 && b < left; ++b)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + b])) << (8 * b);
      insert = KVTString(static_cast<long>(static_cast<std::int32_t>(u)));
    }
    // Advances by the declared width, not by the bytes used, so a value cut short by a NUL or by
    // the maximum does not shift the next one. left can go below zero, hence the test for <= 0
    // above.
    pos += width;
    left -= width;
  }
  return index;
}

// msgId is taken by value, so a rewrite stays in here. A caller that sends a "CPE" message and
// then asks for its text still has the id that carries the number.
int sendMessage(KVTString msgId, void* parms, int length, KVTString msgType,
                VorLogDelivery* delivered) {
  KVT_TRACE_FUNCTION(0x3503);
  zrbk_FFDCTrace(0x3503, 1);
  zrbk_FFDCTraceText(static_cast<const char*>(msgId));
  zrbk_FFDCTraceText(static_cast<const char*>(msgType));
  KVTString inserts[kInsertCount];
  const int index = unpackMessageParms(msgId, parms, length, inserts);
  if (index < 0) return -1;
  // All ten inserts are passed whatever the message uses; those its description does not mention
  // are empty strings.
  const int rc = vorLogInfoDelivered(pMessageTable, index, delivered, nullptr,
                            static_cast<char*>(inserts[0]), static_cast<char*>(inserts[1]),
                            static_cast<char*>(inserts[2]), static_cast<char*>(inserts[3]),
                            static_cast<char*>(inserts[4]), static_cast<char*>(inserts[5]),
                            static_cast<char*>(inserts[6]), static_cast<char*>(inserts[7]),
                            static_cast<char*>(inserts[8]), static_cast<char*>(inserts[9]));
  return rc < 0 ? -1 : 0;
}

// Replaces the catalogue's claim that the message was written with what really became of it. Only
// the first occurrence is replaced, and a text without the sentence comes back unchanged.
std::string withDeliveryWords(std::string text, const VorLogDelivery* delivered) {
  const std::string_view sentence = kWrittenSentence;
  const std::size_t at = text.find(sentence);
  if (at == std::string::npos) return text;
  // eventLog selects the words: below 0, or no delivery record at all, means not sent yet; 0 means
  // written; any other value is an error number, of which EWOULDBLOCK gets a text of its own.
  // Within each outcome of a send, journal decides what is said about the system journal.
  const char* words;
  if (delivered == nullptr || delivered->eventLog < 0)
    words = "This message has not been written to the event log.";
  else if (delivered->eventLog == 0)
    words = delivered->journal ? kWrittenSentence
                               : "This message has been written to the event log (read it with kvtevents).";
  else if (delivered->eventLog == EWOULDBLOCK)
    // The record file's lock stayed with another process (the file's owner may be
    // another account): the writer gave up after its wait rather than wait for good.
    return text.replace(at, sentence.size(),
                        "This message could not be written to the event log: another process held its "
                        "record file " + ntshim::eventLogPath("kvtcgi") + " for the whole wait" +
                            (delivered->journal ? "; it has been written to the system journal."
                                                : ", and the system journal did not take it either."));
  else
    words = delivered->journal
                ? "This message could not be written to the event log; it has been written to the "
                  "system journal."
                : "This message could not be written to the event log or to the system journal.";
  return text.replace(at, sentence.size(), words);
}

// Fetches the text and divides it into its two levels. Unlike sendMessage it works on the caller's
// msgId, which afterwards names the message actually shown. On -1 neither level is assigned.
int getMessage(KVTString& msgId, void* parms, int length, KVTString& firstLevel,
               KVTString& secondLevel, const VorLogDelivery* delivered) {
  KVT_TRACE_FUNCTION(0x3502);
  zrbk_FFDCTrace(0x3502, 1);
  zrbk_FFDCTraceText(static_cast<const char*>(msgId));
  KVTString inserts[kInsertCount];
  const int index = unpackMessageParms(msgId, parms, length, inserts);
  if (index < 0) return -1;
  // Static, so each call overwrites the text of the one before; it is copied into a string before
  // it is worked on.
  static char buffer[kTextBuffer];
  std::memset(buffer, 0, sizeof buffer);
  const int rc = vorNLSGetMessage(pMessageTable, index, buffer, kTextBuffer,
                                  static_cast<char*>(inserts[0]), static_cast<char*>(inserts[1]),
                                  static_cast<char*>(inserts[2]), static_cast<char*>(inserts[3]),
                                  static_cast<char*>(inserts[4]), static_cast<char*>(inserts[5]),
                                  static_cast<char*>(inserts[6]), static_cast<char*>(inserts[7]),
                                  static_cast<char*>(inserts[8]), static_cast<char*>(inserts[9]));
  if (rc < 0) return -1;
  // The group names are put in first, so the words about delivery, with the record file's path, do
  // not pass through that substitution.
  const std::string text = withDeliveryWords(
      ntshim::withProductGroupNames(std::string(buffer, strnlen(buffer, kTextBuffer - 1))),
      delivered);

  std::string first = text;
  std::string second;
  // The first blank line divides the levels; the 4 skipped below are its two line ends. Without
  // one, everything is first level and the second is empty.
  const std::size_t split = text.find("\r\n\r\n");
  if (split != std::string::npos) {
    first = text.substr(0, std::min<std::size_t>(split, kMaxFirstLevel));
    second = text.substr(split + 4);
  }
  KVTString firstText(first.data(), static_cast<unsigned>(first.size()));
  firstText.stripLeading();
  const char* f = static_cast<const char*>(firstText);
  if (firstText.length() >= 3 && strncasecmp(f, "KVT", 3) == 0) {
    // Takes off a leading message id, since the first level is shown without it. In "KVT7090:
    // Busy" the colon is at position 8, so eight characters go and stripLeading drops the blank,
    // leaving "Busy". The blank serves as the end of the id only when there is no usable colon.
    const unsigned colon = firstText.indexOf(':');
    const unsigned blank = firstText.indexOf(' ');
    if (colon >= 2)
      firstText.remove(1, colon);
    else if (blank >= 2)
      firstText.remove(1, blank);
    firstText.stripLeading();
  }
  firstLevel = firstText;
  secondLevel = KVTString(second.data(), static_cast<unsigned>(second.size()));
  return 0;
}

int getMessage(const char* msgId, void* parms, int length, KVTString& firstLevel,
               KVTString& secondLevel) {
  // A rewritten id ends up in this local and is not reported to the caller.
  KVTString id(msgId);
  return getMessage(id, parms, length, firstLevel, secondLevel);
}

// Says for whom the program runs. Without a web request's variables this is just the account; with
// both it reads "USER at ADDRESS (program account ACCOUNT)". An address without a user gives "(no
// account) at ADDRESS", so the request still leaves a trace.
std::string jobRequester() {
  const std::string account = accountName().substr(0, 64);
  const std::string user = requestValue("REMOTE_USER");
  const std::string address = requestValue("REMOTE_ADDR");
  if (user.empty() && address.empty()) return account;
  std::string requester = user.empty() ? "(no account)" : user;
  if (!address.empty()) requester += " at " + address;
  return requester + " (program account " + account + ")";
}

int getJobInfo(KVTString& jobNameOut, KVTString& userName, KVTString& jobNumber) {
  KVT_TRACE_FUNCTION(0x3504);
  const std::string job = padWithNul(jobName(), kJobNameWidth);
  // A requester longer than the field loses its end, so the program account is cut before the user
  // and the address are.
  const std::string user = padWithNul(jobRequester(), kJobUserWidth);
  const std::string number =
      padWithNul(std::to_string(static_cast<long>(getpid())), kJobNumberWidth);
  // The widths are passed explicitly so that the NUL fill counts as part of the field; callers
  // that join the fields depend on it.
  jobNameOut = KVTString(job.data(), kJobNameWidth);
  userName = KVTString(user.data(), kJobUserWidth);
  jobNumber = KVTString(number.data(), kJobNumberWidth);
  return 0;
}

void getProductId(KVTString& productId) {
  KVT_TRACE_FUNCTION(0x3507);
  productId = KVTString("7710-K42, NT KVT R3.11");
}

KVTString kvtHtmlEscape(const KVTString& text) {
  std::string out;
  // The length goes along, so the scan does not stop at an embedded NUL but drops it and carries
  // on.
  kvtAppendHtmlEscaped(out, static_cast<const char*>(text), text.length());
  return KVTString(out.data(), static_cast<unsigned>(out.size()));
}

// Appends to out without clearing it. Each input byte is looked at once, so the ampersand of an
// inserted entity is not escaped again. For "a<b" the run "a" is appended, then "&lt;", and the
// closing append adds "b".
void kvtAppendHtmlEscaped(std::string& out, const char* s, std::size_t length) {
  // The bytes between two that need an entity are appended a run at a time.
  std::size_t plain = 0;  // where the current run of plain bytes began
  for (std::size_t i = 0; i < length; ++i) {
    const char* entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      case '\0': entity = ""; break;  // no place in HTML, and it would end the page's tag search
      // This continues the for loop, not the switch: the byte stays in the current run and nothing
      // is appended yet.
      default: continue;
    }
    out.append(s + plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  // The last run has no special byte after it to trigger its append. It may be empty.
  out.append(s + plain, length - plain);
}

void processMessageText(KVTString& text) {
  KVT_TRACE_FUNCTION(0x3512);
  KVTString escaped = kvtHtmlEscape(text);
  // Must come after the escaping, which would otherwise turn the inserted tag into visible text.
  escaped.change("\r\n", "<BR>");
  text = escaped;
}
