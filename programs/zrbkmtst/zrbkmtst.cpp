// kvtcgtst.exe: saves the posted hardware or printer settings of one scope and
// maintains the terminals' name-resolver file.
#include "foundation/kvt_trace.h"
#include "pages/hardware/tl_term_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0400);
  int result = startProgram(KVTString("ZRBKMTST"), argc, argv);
  if (result == kProgramReady) {
    TLTermSetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMTST"), result);
  return 0;
}
