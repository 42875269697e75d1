// kvtcgpst.exe: saves a client application's preference page at its scope,
// then answers with the common page.
#include "foundation/kvt_trace.h"
#include "pages/prefs/tl_pref_set_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0600);
  int result = startProgram(KVTString("ZRBKMPST"), argc, argv);
  if (result == kProgramReady) {
    TLPrefSetCGI page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMPST"), result);
  return 0;
}
