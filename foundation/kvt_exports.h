// Process-wide data that kvtcglb1 exports to the programs that load it: the
// log handle, the program's file name, the header and error-page flags, the
// web-server flag, the version text and the two migration paths. (The trace
// switch and area are declared in kvt_trace.h.) Every process has its own
// copy; the programs are single-threaded where these are concerned.
//
// The library's load-time start-up sets dllDisplayVersionString (constant, so
// it is never seen null) and builds the empty-string constant; unloading
// destroys that constant.
#ifndef KVT_FOUNDATION_KVT_EXPORTS_H_
#define KVT_FOUNDATION_KVT_EXPORTS_H_

#include "foundation/kvt_string.h"
#include "foundation/kvt_trace.h"
#include "platform/vor_log.h"  // VorLog, the log handle of vor_kvt

// Log handle; vorLogInitialize stores it here through the start-up. Null until then.
extern VorLog* pMessageTable;
// The program's file name (at most 19 characters), initially "unknown".
extern char cgiFileName[20];
// 1 once the HTTP header has been written; the start-up clears it.
extern int htmlHeaderSent;
// 1 would select "error.htm" and skip the event-log entries; the start-up clears it.
extern int ErrorMsgHtml;
// 1 under the groupware web server; set by the start-up.
extern int KVTBrindleWebServer;
// kvtcglb1's build text: "7710-K42, NT KVT R3.11, Compiled on: " + date and time.
extern const char* dllDisplayVersionString;
// The previous release's startup-file paths, filled by the migration library.
extern char STAGE1_PROD_SHIPPED_STARTUP[1024];
extern char STAGE1_USER_ADMIN_STARTUP[1024];

// The empty-string constant: the hidden-variable readers compare with it.
const KVTString& kvtEmptyString();

#endif  // KVT_FOUNDATION_KVT_EXPORTS_H_
