// kvtcglgt.exe: the language page and the user's-group page of one scope.
#include "foundation/kvt_trace.h"
#include "pages/startup/tl_locale_get_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x5200);
  int result = startProgram(KVTString("ZRBKMLGT"), argc, argv);
  if (result == kProgramReady) {
    TLLocaleGetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMLGT"), result);
  return 0;
}
