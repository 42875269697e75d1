// kvtcgtgt.exe: the hardware or printer settings of the terminals at the system,
// a terminal, a group or a user.
#include "foundation/kvt_trace.h"
#include "pages/hardware/tl_term_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0300);
  int result = startProgram(KVTString("ZRBKMTGT"), argc, argv);
  if (result == kProgramReady) {
    TLTermGetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMTGT"), result);
  return 0;
}
