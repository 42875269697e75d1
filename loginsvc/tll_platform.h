// The login service's links to the platform layer: the platform library's start-up,
// its log and its socket functions, and the event log's direct entries.
//
// All service code logs through `tllLog` with a message number of tll_messages.h and
// insert values that match the message's insert format (const char* for "%s", int for
// "%d" and "%c"). The log is created once at start-up by `tllLogOpen` and lives until
// the process ends; before that (and in unit tests) messages go to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tlld {

// vorSystemInitialize: 0 or the platform library's negative code.
int tllSystemInitialize();
// Creates the service's log over its message table. `messageFile` is the path of the
// event message file (may be empty). Returns 0 or the platform library's code.
int tllLogOpen(const std::string& messageFile);

// Logs message `number` with its inserts. C variadic, as the platform log is. Text
// inserts must already be escaped (tllLog does that).
void tllLogv(int number, ...);

// An insert as it may reach a log line, the journal or the event log, escaped as all
// log text is (ntshim::escapeLogText): a name a client sent can never start a line of
// its own, hide what follows or pass for another name's escapes, and a name in any
// script reads as it is.
std::string tllEscapeInsert(const char* text);

// An insert made of parts that were escaped already (a summary of escaped names): it
// goes into the line as it is, never escaped a second time.
struct EscapedText {
  const char* text;
};

namespace detail {
// Holds a text insert's escaped copy for the length of one tllLog call.
struct EscapedInsert {
  std::string text;
  const char* get() const { return text.c_str(); }
};
inline EscapedInsert escapeForLog(const char* text) { return {tllEscapeInsert(text)}; }
inline int escapeForLog(int value) { return value; }
inline const char* escapeForLog(EscapedText e) { return e.text == nullptr ? "" : e.text; }
inline const char* passOn(const EscapedInsert& e) { return e.get(); }
inline const char* passOn(const char* escaped) { return escaped; }
inline int passOn(int value) { return value; }
}  // namespace detail

// True for the messages a client's request causes whose texts end naming the client
// ("Client: %N."): their last insert is the client of the request the logging thread
// handles (RefusalScope), which tllLog adds itself.
bool tllMessageNamesClient(int number);
// That client, dotted; "-" when the thread handles none.
const char* tllScopeClient();

template <class... A>
void tllLog(int number, A... args) {
  static_assert(((std::is_same_v<A, int> || std::is_same_v<A, const char*> ||
                  std::is_same_v<A, char*> || std::is_same_v<A, EscapedText>) && ...),
                "log inserts are int, C strings or text escaped already");
  const std::tuple held{detail::escapeForLog(args)...};
  if (tllMessageNamesClient(number)) {
    std::apply([number](const auto&... e) { tllLogv(number, detail::passOn(e)..., tllScopeClient()); },
               held);
    return;
  }
  std::apply([number](const auto&... e) { tllLogv(number, detail::passOn(e)...); }, held);
}

// Sees every message number logged, for tests. Pass an empty function to stop.
void tllSetLogObserver(std::function<void(int number)> observer);

// A socket and a gathered send of several pieces as one block (MSG_NOSIGNAL).
struct IoPiece {
  std::uint32_t length;
  const void* data;
};
int tllSocket(int family, int type, int protocol);
// Bytes sent, or 0 when the send failed or there was nothing to send.
long tllSocketWritev(int socket, const IoPiece* pieces, int count);

// The direct event-log entries of the source "tlld" (type error), written without
// the platform log: exit (29), call failure (55), exception (60).
void tllOpenEventSource();
bool tllEventSourceOpen();
void tllEventLogError(int eventId, const std::vector<std::string>& strings);

}  // namespace tlld
