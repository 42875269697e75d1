// kvtcglst.exe: saves the language page or the user's-group page of one scope.
#include "foundation/kvt_trace.h"
#include "pages/startup/tl_locale_set_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x5400);
  int result = startProgram(KVTString("ZRBKMLST"), argc, argv);
  if (result == kProgramReady) {
    TLLocaleSetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMLST"), result);
  return 0;
}
