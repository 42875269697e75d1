// Message services: the bridge between a KvtMessage and the log of vor_kvt.
//
// sendMessage logs a message through the log handle in pMessageTable (the message
// table routes it to the event log); getMessage fetches its text in the server's
// language and splits it into the first level (one line) and the second level.
// Both first turn the id and the packed parameters into the catalogue index and ten
// insert strings with the parameter descriptions of kvtMessageParmTable. An id that
// is not catalogued is never an error of its own: it is shown as KVT7505 with the
// unknown id as its first insert; a "CPE" id (an errno value) as KVT7501 "rc=N".
//
// The tables are generated at build time from data/messages/kvt_messages.txt, the one
// source that also yields the EN_US catalogue. Single-threaded: getMessage keeps its
// text buffer in static storage.
#ifndef KVT_FOUNDATION_KVT_MESSAGE_SERVICES_H_
#define KVT_FOUNDATION_KVT_MESSAGE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/kvt_message_count.h"
#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_string.h"
#include "platform/vor_log.h"

struct KvtMessageParmDescr {
  std::int32_t msgNumber;     // 7001 for KVT7001, 9002 for the page text KVT9002
  std::int32_t catalogIndex;  // equal to the entry's position
  std::int32_t parmCount;     // parameter groups in parmText, 0 to 4
  const char* parmText;       // " 1 File_name *CHAR 0255 2 Job_name *CHAR 020 ... "
};

extern const KvtMessageParmDescr kvtMessageParmTable[kKvtMessageCount];

// Library-internal: the catalogue index of msgId (-1 on none), the ten inserts
// filled from parms. May rewrite msgId to KVT7501 or KVT7505; parms is never written.
int unpackMessageParms(KVTString& msgId, void* parms, int length, KVTString* inserts);

// 0 when the message was logged, -1 otherwise. msgType is only traced. delivered
// (when given) receives what became of its event-log entry.
int sendMessage(KVTString msgId, void* parms, int length, KVTString msgType,
                VorLogDelivery* delivered = nullptr);
// 0 with both texts set, or -1 leaving them unchanged. The texts say where the message
// was written as `delivered` (what sendMessage gave; null: it was not logged) says, in
// place of the catalogue's kWrittenSentence (withDeliveryWords).
int getMessage(KVTString& msgId, void* parms, int length, KVTString& firstLevel,
               KVTString& secondLevel, const VorLogDelivery* delivered = nullptr);
int getMessage(const char* msgId, void* parms, int length, KVTString& firstLevel,
               KVTString& secondLevel);

// The sentence the catalogue's logged messages carry, true only when both the event
// log and the system journal took the message.
inline constexpr const char* kWrittenSentence =
    "This message has been written to the event log (read it with kvtevents) and to the "
    "system journal.";
// text with kWrittenSentence replaced by what became of the message: written to the
// event log, the journal, both or neither, or not logged at all (delivered null).
std::string withDeliveryWords(std::string text, const VorLogDelivery* delivered);

// Widths of the job information that closes most messages ("Message resulted from
// %2/%4 by %3"): the catalogue's Job_name, User_name and Job_number parameters.
inline constexpr int kJobNameWidth = 20;
inline constexpr int kJobUserWidth = 255;
inline constexpr int kJobNumberWidth = 10;

// Who a message was raised for, as its "by" names them. A program serving a web
// request (REMOTE_USER or REMOTE_ADDR set) names the signed-on account and the
// client's address, then the account it runs as: "alice at 192.0.2.7 (program
// account kvtweb)"; any other program, the account it runs as. Each part is cut to
// 64 bytes, so the whole fits kJobUserWidth. The text is as the request carried it:
// the logs escape it as every insert.
std::string jobRequester();

// The job name (cgiFileName), who the job runs for (jobRequester) and the process
// id, left-justified with NUL bytes to kJobNameWidth, kJobUserWidth and
// kJobNumberWidth. Returns 0.
[[nodiscard]] int getJobInfo(KVTString& jobName, KVTString& userName, KVTString& jobNumber);

void getProductId(KVTString& productId);

// Prepares a message text for an HTML page: the text (its inserts included, which
// carry user and file names from requests) is HTML-escaped, then every CR LF becomes
// "<BR>". A lone LF stays.
void processMessageText(KVTString& text);

// HTML escaping of &, <, >, " and ' (shared with the signal page's preparation).
KVTString kvtHtmlEscape(const KVTString& text);
// The same escaping of length bytes, appended to out (long lists build their rows so).
void kvtAppendHtmlEscaped(std::string& out, const char* bytes, std::size_t length);

#endif  // KVT_FOUNDATION_KVT_MESSAGE_SERVICES_H_
