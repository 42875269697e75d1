#include "foundation/kvt_exports.h"

std::int16_t gIsTraceOn = 1;

// Zero at load, except lastEntry: no trace record has been written yet.
zrbk_FFDCArea zrbk_FFDCInfo = {0, 0, 0, 0, -1, 0, 0, {}, 0, 0, {}, {}, {}, {}};
zrbk_FFDCArea* zrbk_pFFDCInfo = &zrbk_FFDCInfo;

VorLog* pMessageTable = nullptr;
char cgiFileName[20] = "unknown";
int htmlHeaderSent = 0;
int ErrorMsgHtml = 0;
int KVTBrindleWebServer = 0;
char STAGE1_PROD_SHIPPED_STARTUP[1024] = {};
char STAGE1_USER_ADMIN_STARTUP[1024] = {};

namespace {
// Build date and time as the compiler gives them: "Oct 11 2000 18:48:33".
constexpr const char kVersionText[] = "7710-K42, NT KVT R3.11, Compiled on: " __DATE__ " " __TIME__;
}  // namespace

// Constant-initialised, so no code of a program can ever see it null.
const char* dllDisplayVersionString = kVersionText;

const KVTString& kvtEmptyString() {
  static const KVTString empty("");
  return empty;
}

namespace {
// Library start-up: the empty-string constant is built at load; it is
// destroyed with the other static objects when the library is unloaded.
__attribute__((constructor)) void kvtcglb1StartUp() { kvtEmptyString(); }
}  // namespace
