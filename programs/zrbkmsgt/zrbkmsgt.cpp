// kvtcgsgt.exe: the startup-settings pages (programs, menu entries, environment
// and Internet variables) of one scope.
#include "foundation/kvt_trace.h"
#include "pages/startup/tl_startup_get_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0700);
  int result = startProgram(KVTString("ZRBKMSGT"), argc, argv);
  if (result == kProgramReady) {
    TLStartupGetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMSGT"), result);
  return 0;
}
