// kvtcgpgt.exe: the preference page of a client application (5250 and 3270
// emulators, window manager, browser) at one scope.
#include "foundation/kvt_trace.h"
#include "pages/prefs/tl_pref_get_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0500);
  int result = startProgram(KVTString("ZRBKMPGT"), argc, argv);
  if (result == kProgramReady) {
    TLPrefGetCGI page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMPGT"), result);
  return 0;
}
