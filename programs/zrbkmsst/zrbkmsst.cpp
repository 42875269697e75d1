// kvtcgsst.exe: applies or saves a startup-settings page of one scope (programs
// started at sign-on, menu entries, environment and Internet variables).
#include "foundation/kvt_trace.h"
#include "pages/startup/tl_startup_set_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0800);
  int result = startProgram(KVTString("ZRBKMSST"), argc, argv);
  if (result == kProgramReady) {
    TLStartupSetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMSST"), result);
  return 0;
}
